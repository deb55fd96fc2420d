#pragma once
// The login form's controls as a user-facing test knows them: by the names the form gives them. The branch box
// exists only when the broker configuration lists login modes and branches; it is null otherwise.

#include "support/NamedControl.h"
#include "ui/login/CustomCellBackground.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLatin1String>
#include <QLineEdit>
#include <QPushButton>

struct LoginControls {
    explicit LoginControls(const QObject& form)
        : hqButton(namedControl<QPushButton>(form, "hqButton")),
          txSetButton(namedControl<QPushButton>(form, "txSetButton")),
          tradeButtonnew(namedControl<QPushButton>(form, "tradeButtonnew")),
          doneButton(namedControl<QPushButton>(form, "doneButton")),
          cancelButton(namedControl<QPushButton>(form, "cancelButton")),
          loginTypeLabel(namedControl<QLabel>(form, "loginTypeLabel")),
          showTips(namedControl<QLabel>(form, "showTips")),
          logoView(namedControl<QLabel>(form, "logoView")),
          tradeBox(namedControl<QFrame>(form, "tradeBox")),
          zhlx_Combobox(namedControl<QComboBox>(form, "zhlx_Combobox")),
          yyb_Combobox(form.findChild<QComboBox*>(QLatin1String("yyb_Combobox"))),
          account_Combobox(namedControl<QComboBox>(form, "account_Combobox")),
          aqfs_Combobox(namedControl<QComboBox>(form, "aqfs_Combobox")),
          saveAccount(namedControl<QCheckBox>(form, "saveAccount")),
          password_Text(namedControl<QLineEdit>(form, "password_Text")),
          yz_Text(namedControl<QLineEdit>(form, "yz_Text")),
          authpass_Text(namedControl<QLineEdit>(form, "authpass_Text")),
          m_yzmview(namedControl<CustomCellBackground>(form, "m_yzmview"))
    {
    }

    QPushButton* hqButton;
    QPushButton* txSetButton;
    QPushButton* tradeButtonnew;
    QPushButton* doneButton;
    QPushButton* cancelButton;
    QLabel* loginTypeLabel;
    QLabel* showTips;
    QLabel* logoView;
    QFrame* tradeBox;
    QComboBox* zhlx_Combobox;
    QComboBox* yyb_Combobox;
    QComboBox* account_Combobox;
    QComboBox* aqfs_Combobox;
    QCheckBox* saveAccount;
    QLineEdit* password_Text;
    QLineEdit* yz_Text;
    QLineEdit* authpass_Text;
    CustomCellBackground* m_yzmview; // the picture check, whose digits the user reads off
};
