#pragma once
// The input limit of the login, order, bank, password and settings fields: decimal digits only, optionally one
// decimal point and optionally the Latin letters, at most maxLength characters. An edit that would break the rule
// is refused whole (a paste with a blank among others) and the field keeps its text; nothing is ever converted
// or completed. Several fields may share one instance. Main thread only.

#include <QValidator>

class customTextFieldFormatter : public QValidator {
    Q_OBJECT
public:
    explicit customTextFieldFormatter(QObject* parent = nullptr);

    qint32 maxLength = 100;
    bool showDot = false;   // one "." allowed
    bool showalpha = false; // A-Z and a-z allowed

    // The test on the whole proposed text of the field.
    bool isPartialStringValid(const QString& text) const;

    // Acceptable or Invalid, never in between: the field takes the text or refuses the edit.
    State validate(QString& input, int& pos) const override;
};
