#pragma once
// What the tab column shows below the tab strip: the mosaic, the selected tab (a terminal with its
// banner, the placeholder of a session opened outside, or the view another area gives for its
// kind of tab), or the home page; and the warning strip shown while multi-execution is on.

#include "model/Session.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace kol {

class AppState;
class OpenTab;

// Views of later areas, made on demand; none shows a neutral placeholder.
struct TabViews {
    std::function<QWidget*(AppState&, QWidget* parent)> home;
    std::function<QWidget*(AppState&, QWidget* parent)> mosaic;
    std::function<QWidget*(OpenTab&, QWidget* parent)> remoteDesktop;
    std::function<QWidget*(OpenTab&, QWidget* parent)> editor;
    std::function<QWidget*(OpenTab&, QWidget* parent)> fileBrowser; // FTP and S3 tabs
    std::function<QWidget*(OpenTab&, QWidget* parent)> web;
    std::function<QWidget*(OpenTab&, QWidget* parent)> monitorBar;
    // The page of the shared folder in AppState::teamSelection.
    std::function<QWidget*(AppState&, QWidget* parent)> teamFolder;
};

// The view of one tab's content: a terminal with its monitor bar, a session opened outside, or the
// view its area gives (a placeholder until that area exists).
QWidget* makeTabView(AppState& state, TabViews& views, OpenTab& tab, bool focusOnAttach, QWidget* parent);

class TabContent : public QWidget {
    Q_OBJECT
public:
    TabContent(AppState& state, TabViews& views, QWidget* parent = nullptr);

    // Which view the current state asks for.
    enum class Shown { mosaic, terminal, external, remoteDesktop, editor, teamFolder, home };
    static Shown shown(const AppState& state);

    QWidget* current() const { return current_; }

    // The size a terminal is shown at here: the shown terminal's, else this area's.
    QSize terminalArea() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    // Terminals of tabs not shown take the size they will be shown at.
    void fitHiddenTerminals();

    AppState& state_;
    TabViews& views_;
    QVBoxLayout* layout_ = nullptr;
    QPointer<QWidget> current_;
    std::optional<QUuid> shownTab_;
    std::optional<Shown> shownKind_;
    QString shownFolder_;  // the folder id of the page on show
};

// The placeholder of a session that runs in another application (VNC) or whose view is not there.
class ExternalSessionView : public QWidget {
    Q_OBJECT
public:
    ExternalSessionView(AppState& state, OpenTab& tab, QWidget* parent = nullptr);

    // "user@host:port"; for VNC "Session VNC vers <target>\nouverte dans le visualiseur VNC."
    static QString description(const Session& session);
    // Red for a status that begins with "Échec", green otherwise.
    static bool isFailureStatus(const QString& status);
    // The button "Rouvrir la connexion".
    void reopen();

private:
    void refresh();

    AppState& state_;
    QPointer<OpenTab> tab_;
    Session session_;
    QWidget* statusRow_ = nullptr;
    QLabel* statusSymbol_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* edit_ = nullptr;
};

class MultiExecBanner : public QWidget {
    Q_OBJECT
public:
    explicit MultiExecBanner(AppState& state, QWidget* parent = nullptr);
    // The running terminals that receive what is typed.
    static int runningTerminals(const AppState& state);

private:
    void refresh();

    AppState& state_;
    QLabel* text_ = nullptr;
};

} // namespace kol
