#pragma once
// The login form's picture check: four decimal digits drawn in a small picture that the user types beside it
// before a trade login. The digits are made and checked here; no server takes part. It is a screen aid, not a
// security control: the digits come from the C library's generator seeded with the current second. Main thread
// only.

#include <QString>
#include <QWidget>

class CustomCellBackground : public QWidget {
    Q_OBJECT
public:
    explicit CustomCellBackground(QWidget* parent = nullptr);

    bool bshowyzm = false; // the check is in use; while false every answer is NO
    const QString& m_yzmstr() const { return m_digits; }
    void setM_yzmstr(const QString& digits);

    // Four new digits, then a redraw. A call made while a generation runs does nothing.
    void GenYzm();
    // YES only for the exact digits shown, while the check is in use; it makes no new digits.
    bool IsValidYzm(const QString& text) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_digits;
};
