/*
 * Shows the settings for sites, refresh, lock time and proxy in a form and takes the user's
 * changes back. showInfo fills the controls from the hub and its client model. While the sheet is
 * open, a finished interval entry goes straight into the hub and a site picked from a list is
 * switched to at once, both dispatched by the tag the control carries. The check boxes and proxy
 * fields wait for the confirm button, which applies the intervals and typed site names first, then
 * asks for the sheet to be closed and writes the refresh and proxy settings.
 */
#include "ui/shell/EUSysConfig.h"

#include "client/protocol/EGetData.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/customTextFieldFormatter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <limits>
#include <utility>

namespace {

// The dynamic property that tagged() writes and tagOf() reads; both must use the same name, or the
// controls read as tag 0.
constexpr const char* kTag = "kivTag";
constexpr qint32 kMinRefreshSeconds = 5;
constexpr qint32 kMinLockMinutes = 1;

// The whole number a digit field holds; one beyond 32 bits counts as the largest.
qint64 wholeNumber(const QString& digits)
{
    // Reading stops at the first character that is no digit: "12a" gives 12, an empty text 0. The
    // limit is checked after every digit, so even a very long text cannot overflow the 64-bit
    // value.
    qint64 value = 0;
    for (const QChar c : digits) {
        if (!c.isDigit())
            break;
        value = value * 10 + c.digitValue();
        if (value > std::numeric_limits<qint32>::max())
            return std::numeric_limits<qint32>::max();
    }
    return value;
}

// A working value cut to a whole number of the archive's 32 bits (the largest interval fits no 32-bit float
// exactly and must not overflow on the way back).
qint32 whole(float value)
{
    // NaN compares false with both bounds below and would reach the cast, which is undefined for
    // it, so it is sorted out first.
    if (std::isnan(value))
        return 0;
    // 2147483647 stored as a float rounds up to 2147483648, one too many for qint32; this test
    // brings it back to 2147483647. Values inside the range lose their fraction: 7.9 gives 7.
    if (value >= 2147483648.0f)
        return std::numeric_limits<qint32>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<qint32>::min();
    return qint32(value);
}

// Hands the control back with its own type, so that it can be made, tagged and assigned in one
// expression.
template <class Control>
Control* tagged(Control* control, qint32 tag)
{
    control->setProperty(kTag, tag);
    return control;
}

QLineEdit* digitField(qint32 tag, QWidget* parent)
{
    auto* field = tagged(new QLineEdit(parent), tag);
    field->setValidator(new customTextFieldFormatter(field));
    return field;
}

} // namespace

EUSysConfig::EUSysConfig(EGetData* hub, QWidget* parent) : QWidget(parent), eGetData(hub)
{
    // Tags 1, 2 and 5 choose the site list in sitesOf, tags 3 and 4 the interval in
    // controlTextDidEndEditing. A changed number must change there too, and in useSite.
    hqSiteComboBox = tagged(new QComboBox(this), 1);
    jySiteComboBox = tagged(new QComboBox(this), 2);
    xyjySiteComboBox = tagged(new QComboBox(this), 5);
    autoFindbest = new QCheckBox(QStringLiteral("自动选择最快主站"), this);
    autoRefresh = new QCheckBox(QStringLiteral("自动刷新行情"), this);
    refreshCountText = digitField(3, this);
    lockspanText = digitField(4, this);
    jylabelText = new QLabel(QStringLiteral("交易主站:"), this);
    xyjylabelText = new QLabel(QStringLiteral("信用主站:"), this);
    httpAgentFlag = new QCheckBox(QStringLiteral("使用HTTP代理"), this);
    agentAddressText = new QLineEdit(this);
    agentPortText = new QLineEdit(this);
    agentUserText = new QLineEdit(this);
    agentPasswordText = new QLineEdit(this);
    agentPasswordText->setEchoMode(QLineEdit::Password);
    doneButton = new QPushButton(QStringLiteral("确定"), this);
    cancelButton = new QPushButton(QStringLiteral("取消"), this);

    for (QComboBox* box : {hqSiteComboBox, jySiteComboBox, xyjySiteComboBox}) {
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setCompleter(nullptr); // a typed name stays as typed, never completed to a listed one
        // activated comes from the user's choice only. Filling the box in reloadSiteBox does not
        // send it, so showing the sheet switches no host.
        connect(box, &QComboBox::activated, this, [this, box] { comboBoxSelectionDidChange(box); });
    }
    // clicked is not sent by setChecked, so showInfo has to set the enabled state of the dependent
    // fields itself.
    connect(autoRefresh, &QCheckBox::clicked, this, &EUSysConfig::changeAutoRefresh);
    connect(autoFindbest, &QCheckBox::clicked, this, &EUSysConfig::changeFindBest);
    connect(httpAgentFlag, &QCheckBox::clicked, this, &EUSysConfig::changeHttpAgentFlag);
    for (QLineEdit* field : {refreshCountText, lockspanText})
        connect(field, &QLineEdit::editingFinished, this, [this, field] { controlTextDidEndEditing(field); });
    connect(doneButton, &QPushButton::clicked, this, &EUSysConfig::doneButtonClick);
    connect(cancelButton, &QPushButton::clicked, this, &EUSysConfig::cancelButtonClick);

    auto* grid = new QGridLayout(this);
    // Only the last widget of a line advances the row; the ones before it share the number.
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("行情主站:"), this), row, 0);
    grid->addWidget(hqSiteComboBox, row++, 1, 1, 3);
    grid->addWidget(jylabelText, row, 0);
    grid->addWidget(jySiteComboBox, row++, 1, 1, 3);
    grid->addWidget(xyjylabelText, row, 0);
    grid->addWidget(xyjySiteComboBox, row++, 1, 1, 3);
    grid->addWidget(autoFindbest, row++, 1, 1, 3);
    grid->addWidget(autoRefresh, row, 0, 1, 2);
    grid->addWidget(refreshCountText, row, 2);
    grid->addWidget(new QLabel(QStringLiteral("秒"), this), row++, 3);
    grid->addWidget(new QLabel(QStringLiteral("交易锁定时间:"), this), row, 0, 1, 2);
    grid->addWidget(lockspanText, row, 2);
    grid->addWidget(new QLabel(QStringLiteral("分钟"), this), row++, 3);
    grid->addWidget(httpAgentFlag, row++, 0, 1, 4);
    grid->addWidget(new QLabel(QStringLiteral("代理地址:"), this), row, 0);
    grid->addWidget(agentAddressText, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("端口:"), this), row, 2);
    grid->addWidget(agentPortText, row++, 3);
    grid->addWidget(new QLabel(QStringLiteral("用户名:"), this), row, 0);
    grid->addWidget(agentUserText, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("密码:"), this), row, 2);
    grid->addWidget(agentPasswordText, row++, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(doneButton);
    grid->addLayout(buttons, row, 0, 1, 4);
    nameControls();
}

// The leading :: reaches the free function; without it the name would resolve to this member. It
// runs last in the constructor because it needs all the controls made.
void EUSysConfig::nameControls()
{
    ::nameControls({
        {hqSiteComboBox, "hqSiteComboBox"},
        {jySiteComboBox, "jySiteComboBox"},
        {xyjySiteComboBox, "xyjySiteComboBox"},
        {autoRefresh, "autoRefresh"},
        {autoFindbest, "autoFindbest"},
        {refreshCountText, "refreshCountText"},
        {jylabelText, "jylabelText"},
        {xyjylabelText, "xyjylabelText"},
        {httpAgentFlag, "httpAgentFlag"},
        {agentAddressText, "agentAddressText"},
        {agentPortText, "agentPortText"},
        {agentUserText, "agentUserText"},
        {agentPasswordText, "agentPasswordText"},
        {lockspanText, "lockspanText"},
        {doneButton, "doneButton"},
        {cancelButton, "cancelButton"},
    });
}

// A null control, or one without the property, gives 0, which matches no case in the switches on
// tags.
qint32 EUSysConfig::tagOf(const QObject* control)
{
    return control ? control->property(kTag).toInt() : 0;
}

// Points into the live client model, not at a copy, so useSite can change the list through it.
// Null without a hub, a model or a known tag; callers must check.
TradeSiteInfo* EUSysConfig::sitesOf(const QComboBox* combo) const
{
    if (!eGetData || !eGetData->clientinfos)
        return nullptr;
    ClientInfo& model = *eGetData->clientinfos;
    switch (tagOf(combo)) {
    case 1:
        return &model.localhqsites;
    case 2:
        return &model.localjysites;
    case 5:
        return &model.localxyjysites;
    default:
        return nullptr;
    }
}

qint32 EUSysConfig::numberOfItemsInComboBox(const QComboBox* combo) const
{
    const TradeSiteInfo* sites = sitesOf(combo);
    return sites ? qint32(sites->tradesites.size()) : 0;
}

QString EUSysConfig::comboBoxObjectValueForItemAtIndex(const QComboBox* combo, qint32 index) const
{
    const TradeSiteInfo* sites = sitesOf(combo);
    if (!sites || index < 0 || index >= sites->tradesites.size())
        return {};
    return sites->tradesites[index].sname;
}

// Adding items to an empty combo box selects the first one, so the selection and the text are
// cleared afterwards. Otherwise a box without a login site would show the first name as if it were
// in use.
void EUSysConfig::reloadSiteBox(QComboBox* combo)
{
    QStringList names;
    for (qint32 i = 0; i < numberOfItemsInComboBox(combo); ++i)
        names.append(comboBoxObjectValueForItemAtIndex(combo, i));
    combo->clear();
    combo->addItems(names);
    combo->setCurrentIndex(-1);
    combo->setEditText(QString());
}

void EUSysConfig::setSiteBoxesEnabled(bool enabled)
{
    for (QComboBox* box : {hqSiteComboBox, jySiteComboBox, xyjySiteComboBox})
        box->setEnabled(enabled);
}

void EUSysConfig::setProxyFieldsEnabled(bool enabled)
{
    for (QLineEdit* field : {agentAddressText, agentPortText, agentUserText, agentPasswordText})
        field->setEnabled(enabled);
}

// Refreshes every control from the current state, with default settings standing in for a record
// the model does not hold yet. Without a hub the controls stay as they are.
void EUSysConfig::showInfo()
{
    if (!eGetData)
        return;
    ClientInfo* model = eGetData->clientinfos.get();
    const HqParamInfo params = model && model->hqParams ? *model->hqParams : HqParamInfo();
    const std::pair<QComboBox*, std::optional<TradeSite>> boxes[] = {
        {hqSiteComboBox, eGetData->GetHqLoginSite(true)},
        {jySiteComboBox, eGetData->GetJyLoginSite(true)},
        {xyjySiteComboBox, eGetData->GetXYJyLoginSite(true)}};
    for (const auto& [box, site] : boxes) {
        reloadSiteBox(box);
        if (site)
            box->setEditText(site->sname);
    }
    autoFindbest->setChecked(params.bautocheckfast);
    setSiteBoxesEnabled(!params.bautocheckfast);

    autoRefresh->setChecked(params.bautorefreshhq);
    refreshCountText->setEnabled(params.bautorefreshhq);
    // The field stays blank while automatic refresh is off. A blank field is skipped on
    // confirming, so the hub keeps its interval.
    refreshCountText->setText(params.bautorefreshhq ? QString::number(whole(eGetData->refreshTime)) : QString());
    lockspanText->setText(QString::number(whole(eGetData->njylockspan)));

    // The password, read from the key store now if the launch left it there.
    const QString password = eGetData->getHttpProxyPassword();
    const HttpProxyInfo proxy = model && model->httpProxyInfo ? *model->httpProxyInfo : HttpProxyInfo();
    agentAddressText->setText(proxy.httpProxyAddress);
    agentPortText->setText(proxy.httpProxyPort);
    agentUserText->setText(proxy.httpProxyUsername);
    agentPasswordText->setText(password);
    httpAgentFlag->setChecked(proxy.beUsedFlag);
    setProxyFieldsEnabled(proxy.beUsedFlag);
}

// Switching on brings the hub's interval back into the field, which showInfo may have left blank.
void EUSysConfig::changeAutoRefresh()
{
    const bool on = autoRefresh->isChecked();
    refreshCountText->setEnabled(on);
    if (on && eGetData)
        refreshCountText->setText(QString::number(whole(eGetData->refreshTime)));
}

void EUSysConfig::changeFindBest()
{
    setSiteBoxesEnabled(!autoFindbest->isChecked());
}

void EUSysConfig::changeHttpAgentFlag()
{
    setProxyFieldsEnabled(httpAgentFlag->isChecked());
}

// Writes the entry into the hub's working value; the archive gets it only from saveRefreshPara. An
// empty field leaves the value alone.
void EUSysConfig::controlTextDidEndEditing(QLineEdit* field)
{
    if (!field || !eGetData || field->text().isEmpty())
        return;
    const qint64 n = wholeNumber(field->text());
    switch (tagOf(field)) {
    case 3:
        // An entry below the minimum is raised in the hub and in the field alike: 2 becomes 5,
        // while 30 is taken as 30.
        if (n < kMinRefreshSeconds) {
            eGetData->refreshTime = kMinRefreshSeconds;
            field->setText(QString::number(kMinRefreshSeconds));
        } else {
            eGetData->refreshTime = float(n);
        }
        break;
    case 4:
        if (n < kMinLockMinutes) {
            eGetData->njylockspan = kMinLockMinutes;
            field->setText(QString::number(kMinLockMinutes));
        } else {
            eGetData->njylockspan = float(n);
        }
        break;
    default:
        break;
    }
}

// Makes the site at index the current one of the box's list and returns true only if that is a
// change. An index of -1, one past the end, or the site already in use does nothing, so confirming
// an unchanged sheet switches no host.
bool EUSysConfig::useSite(QComboBox* combo, qint32 index)
{
    TradeSiteInfo* sites = sitesOf(combo);
    if (!sites || index < 0 || index >= sites->tradesites.size() || index == sites->nlastindex)
        return false;
    // Set before saving, so that the saved list carries the new choice. sitesOf returned a list,
    // so the hub and its model exist from here on.
    sites->nlastindex = index;
    const std::shared_ptr<localCache> cache = eGetData->clientinfos->caches;
    const qint32 tag = tagOf(combo);
    if (cache) {
        if (tag == 1)
            cache->SaveLocalHqSite(sites);
        else if (tag == 2)
            cache->SaveLocalJySite(sites);
        else
            cache->SaveLocalXYJySite(sites);
    }
    // Tags 2 and 5 have separate lists and separate saves but share one host change.
    if (tag == 1)
        eGetData->changeHQHost();
    else
        eGetData->changeJYHost();
    return true;
}

void EUSysConfig::comboBoxSelectionDidChange(QComboBox* combo)
{
    if (combo)
        useSite(combo, combo->currentIndex());
}

// The order matters: intervals and sites are applied before saveRefreshPara copies the working
// values into the archive.
void EUSysConfig::doneButtonClick()
{
    // An entry still being edited may not have sent editingFinished yet. Applying one a second
    // time gives the same result.
    if (!refreshCountText->text().isEmpty())
        controlTextDidEndEditing(refreshCountText);
    if (!lockspanText->text().isEmpty())
        controlTextDidEndEditing(lockspanText);
    // Typed names count only while the stored choice is by hand: the search picks the sites otherwise.
    const ClientInfo* model = eGetData ? eGetData->clientinfos.get() : nullptr;
    // This is the choice from before the click, not the check box on the sheet, which
    // saveRefreshPara stores only at the end.
    const bool storedFindBest = model && model->hqParams ? model->hqParams->bautocheckfast : HqParamInfo().bautocheckfast;
    if (model && !storedFindBest) {
        for (QComboBox* box : {hqSiteComboBox, jySiteComboBox, xyjySiteComboBox}) {
            const QString text = box->currentText();
            const TradeSiteInfo* sites = sitesOf(box);
            // The first site with exactly this name wins; a name not in the list changes nothing.
            for (qint32 i = 0; sites && i < sites->tradesites.size(); ++i) {
                if (sites->tradesites[i].sname == text) {
                    useSite(box, i);
                    break;
                }
            }
        }
    }
    // saveRefreshPara still reads the controls after this call, so the delegate must not destroy
    // the sheet inside closeSysConfig.
    if (showBodyDelegate* delegate = showDelegate())
        delegate->closeSysConfig();
    saveRefreshPara();
}

// Only asks for the sheet to be closed; an interval or site applied while it was open is not taken
// back here.
void EUSysConfig::cancelButtonClick()
{
    if (showBodyDelegate* delegate = showDelegate())
        delegate->closeSysConfig();
}

// Creates the settings and proxy records if the model has none, fills them from the hub and the
// controls, and saves each if there is a cache. Without a cache the values still change in memory.
void EUSysConfig::saveRefreshPara()
{
    if (!eGetData || !eGetData->clientinfos)
        return;
    ClientInfo& model = *eGetData->clientinfos;
    if (!model.hqParams)
        model.hqParams = HqParamInfo();
    HqParamInfo& params = *model.hqParams;
    params.bautorefreshhq = autoRefresh->isChecked();
    params.nhqrefreshspan = whole(eGetData->refreshTime);
    params.njylockspan = whole(eGetData->njylockspan);
    params.bautocheckfast = autoFindbest->isChecked();
    if (model.caches)
        model.caches->SaveHqParamInfo(&params);
    // The three site lists each carry their own copy of the automatic choice, kept equal to the
    // setting here.
    for (TradeSiteInfo* sites : {&model.localhqsites, &model.localjysites, &model.localxyjysites})
        sites->bfindbest = params.bautocheckfast;

    if (!model.httpProxyInfo)
        model.httpProxyInfo = HttpProxyInfo();
    // The fields are stored even with the proxy switched off, so the address and user name are
    // there when it is switched on again.
    HttpProxyInfo& proxy = *model.httpProxyInfo;
    proxy.beUsedFlag = httpAgentFlag->isChecked();
    proxy.httpProxyAddress = agentAddressText->text();
    proxy.httpProxyPort = agentPortText->text();
    proxy.httpProxyUsername = agentUserText->text();
    proxy.httpProxyPassword = agentPasswordText->text();
    proxy.passwordUnread = false; // the sheet showed the stored one: what it holds now is the user's
    if (model.caches)
        model.caches->SaveHttpProxyInfo(&proxy);
}
