#pragma once

class QWidget;

// The application's page stack as the views see it: pages are pushed over the home page and
// popped by their back buttons. The root view implements it; views reach it through
// navigatorKey() without depending on the root view.
class PageNavigator {
public:
    virtual void pushPage(QWidget *page) = 0;
    virtual void popPage() = 0;
    // The widget dialogs opened through the navigator sit over.
    virtual QWidget *navigatorWidget() = 0;

protected:
    ~PageNavigator() = default;
};

// The one navigator of the process, set while the root view exists.
PageNavigator *navigatorKey();
void setNavigatorKey(PageNavigator *navigator);
