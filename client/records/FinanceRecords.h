#pragma once
// Optional sections of the combined quote answer (capital changes, finance figures) and a rectangle holder.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <mutex>

// One capital-change event of a stock, in the order of its 21-byte wire record.
struct GBBQInfo {
    qint32 theDate = 0;
    qint8 theType = 0;
    float B01 = 0;
    float B02 = 0;
    float B03 = 0;
    float B04 = 0;
};

// Finance figures of a stock; the balance and income figures arrive scaled by the reply parser.
struct FinanceData {
    float ActiveCapital = 0;
    float cdp = 0, nh = 0, nl = 0, ah = 0, al = 0;
    qint16 dkflag = 0;
    float tbp = 0, stoplost = 0, leave = 0;
    qint16 J_addr = 0;
    qint16 J_hy = 0;
    qint64 J_gxrq = 0;
    qint64 J_start = 0;
    float J_zgb = 0;
    float J_zjhhy = 0, J_oldjly = 0, J_oldzysy = 0, J_bg = 0, J_hg = 0, J_mgsy2 = 0;
    float J_zzc = 0, J_ldzc = 0, J_gdzc = 0, J_wxzc = 0, J_cqtz = 0, J_ldfz = 0, J_cqfz = 0, J_zbgjj = 0,
          J_jzc = 0, J_zysy = 0, J_zyly = 0, J_qtly = 0, J_yyly = 0, J_tzsy = 0, J_btsy = 0, J_yywsz = 0,
          J_snsytz = 0, J_lyze = 0, J_shly = 0, J_jly = 0, J_wfply = 0;
    float J_tzmgjz = 0;
    float J_HalfYearFlag = 0;
};

// A rectangle whose corner and extent are each read and written whole, also across threads.
class ImageRect {
public:
    ImageRect() = default;
    explicit ImageRect(const QRectF& rect) : m_origin(rect.topLeft()), m_size(rect.size()) {}

    QPointF origin() const;
    void setOrigin(const QPointF& origin);
    QSizeF size() const;
    void setSize(const QSizeF& size);
    QRectF frame() const;

private:
    mutable std::mutex m_mutex;
    QPointF m_origin;
    QSizeF m_size{0, 0};
};
