/*
 * Stands in for the application side when views are tested: six of the callbacks each add one to a
 * public counter that a test reads afterwards, and the others do nothing.
 */
#pragma once
// An application delegate that counts what the views ask of it.

#include "ui/kit/showBodyDelegate.h"

class RecordingShowDelegate : public showBodyDelegate {
public:
    // The counters start at 0 and only grow, so a test reusing one object must compare with an
    // earlier value.
    int afterInits = 0;
    int closeLogins = 0;
    int teleSets = 0;
    int statCloses = 0;
    int configCloses = 0;
    int loginShows = 0;
    void afterInit() override { ++afterInits; }
    // An empty override leaves no trace here, so a test can't tell that it was called.
    void afterLogin() override {}
    void closeLogin() override { ++closeLogins; }
    void showLogin() override { ++loginShows; }
    void closeSession() override {}
    void closeApp() override {}
    void showFastWT(const QString&, qint32, const QString&) override {}
    void closeFastWT() override {}
    void closeFastWTSession() override {}
    void dealTradeMenu() override {}
    void dealSortSelect(qint32, qint32) override {}
    void dealTitleName(const QString&) override {}
    void closeSysStat() override { ++statCloses; }
    void closeSysConfig() override { ++configCloses; }
    void logoutTrade() override {}
    void onTeleSet() override { ++teleSets; }
};
