#pragma once
// The settings sheet's view: the quote, trade and credit-trade sites (picked from their lists, or typed and
// applied by Done while the fastest-site search is off), the automatic refresh and its interval, the trade lock
// time and the HTTP proxy. A pick in a site box switches the link at once; an interval or lock time is taken
// over into the data hub when its field ends editing; Done saves the rest, Cancel only closes. The proxy password
// is shown masked and kept in the key store by the local cache. Main thread only.

#include "ui/kit/KivWeak.h"
#include "ui/kit/showBodyDelegate.h"

#include <QWidget>

class EGetData;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct TradeSiteInfo;

class EUSysConfig : public QWidget {
    Q_OBJECT
public:
    explicit EUSysConfig(EGetData* hub, QWidget* parent = nullptr);

    EGetData* eGetData = nullptr;

    showBodyDelegate* showDelegate() const { return m_showDelegate.get(); }
    void setShowDelegate(showBodyDelegate* delegate) { m_showDelegate = delegate; }

    // Fills every control from the stored values and the sites in use.
    void showInfo();
    void changeAutoRefresh();
    void changeFindBest();
    void changeHttpAgentFlag();
    void doneButtonClick();
    void cancelButtonClick();
    void saveRefreshPara();
    void controlTextDidEndEditing(QLineEdit* field);
    qint32 numberOfItemsInComboBox(const QComboBox* combo) const;
    QString comboBoxObjectValueForItemAtIndex(const QComboBox* combo, qint32 index) const;
    // A site picked from the list of the box.
    void comboBoxSelectionDidChange(QComboBox* combo);

    // The tag a control was given (0 for none).
    static qint32 tagOf(const QObject* control);

private:
    // Each control carries its member's name as its object name.
    QComboBox* hqSiteComboBox = nullptr;   // tag 1
    QComboBox* jySiteComboBox = nullptr;   // tag 2
    QComboBox* xyjySiteComboBox = nullptr; // tag 5
    QCheckBox* autoRefresh = nullptr;
    QCheckBox* autoFindbest = nullptr;
    QLineEdit* refreshCountText = nullptr; // tag 3, seconds
    QLabel* jylabelText = nullptr;
    QLabel* xyjylabelText = nullptr;
    QCheckBox* httpAgentFlag = nullptr;
    QLineEdit* agentAddressText = nullptr;
    QLineEdit* agentPortText = nullptr;
    QLineEdit* agentUserText = nullptr;
    QLineEdit* agentPasswordText = nullptr;
    QLineEdit* lockspanText = nullptr; // tag 4, minutes
    QPushButton* doneButton = nullptr;
    QPushButton* cancelButton = nullptr;

    void nameControls();
    TradeSiteInfo* sitesOf(const QComboBox* combo) const;
    // Makes the site of the index the one in use: archives the list and moves the link. False for the same site.
    bool useSite(QComboBox* combo, qint32 index);
    void reloadSiteBox(QComboBox* combo);
    void setSiteBoxesEnabled(bool enabled);
    void setProxyFieldsEnabled(bool enabled);

    KivWeak<showBodyDelegate> m_showDelegate;
};
