#pragma once
// The start screen: the brand, three big actions (local terminal, new session, import), the
// command palette launcher, and the overview: sessions to resume, favourites, and servers that
// were nearly full at their last measure. Everything is recomputed from the host at each change;
// each time the page is shown it drops the measures of sessions that no longer exist.

#include "monitoring/HomeOverview.h"
#include "ui/home/HomeHost.h"

#include <QPointer>
#include <QScrollArea>

class QLabel;
class QTimer;
class QVBoxLayout;

namespace kol {

class AdaptiveGrid;

class HomeView : public QScrollArea {
    Q_OBJECT
public:
    explicit HomeView(HomeHost* host, QWidget* parent = nullptr);

    // The command palette launcher in its home style, above the overview.
    void setPaletteLauncher(QWidget* launcher);

    // Rebuilds the overview from the host (also on every change it reports).
    void refresh();

    QWidget* section(const char* objectName) const;
    QStringList cardTitles(const char* sectionObjectName) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void prune();
    QWidget* sessionCard(const Session& session, bool resume);
    QWidget* alertCard(const HomeAlert& alert);
    void sessionMenu(const Session& session, const QPoint& global);

    QPointer<HomeHost> host_;
    QWidget* page_ = nullptr;
    QWidget* launcherSlot_ = nullptr;
    QWidget* overview_ = nullptr;
    // The cards' ages ("il y a 7 min") are read again every minute while the page is shown.
    QTimer* ages_ = nullptr;
    bool agesStale_ = false;
};

// Cards in as many columns of at least `minimum` width as fit, `spacing` apart.
class AdaptiveGrid : public QWidget {
    Q_OBJECT
public:
    AdaptiveGrid(int minimum, int spacing, QWidget* parent = nullptr);
    void addCard(QWidget* card);
    int columns() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int columnsFor(int width) const;
    int layoutCards(int width, bool apply);

    int minimum_;
    int spacing_;
    QList<QWidget*> cards_;
};

} // namespace kol
