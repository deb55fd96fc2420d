#pragma once
// What the quote client asks of the main view after connection events. Called on the main thread.

class QuoteMenuDelegate {
public:
    virtual ~QuoteMenuDelegate() = default;

    // Cancel any pending refresh and reload the current screen's data now.
    virtual void afterReconnRefresh() = 0;
    // Have the next pass of the refresh loop reload the current screen's data, without asking anything now.
    virtual void reloadAtNextRefresh() = 0;
    // Show the connection tip in the bottom bar.
    virtual void showConnTips() = 0;
    // The quote server is initialising for the day: show the notice and ask for the host data again later.
    virtual void showInitConnTips() = 0;
};
