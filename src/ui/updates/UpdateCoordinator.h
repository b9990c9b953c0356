#pragma once
// The user-facing side of updates: runs the update check at launch and on request, tells what it
// found, offers a newer release, downloads it behind a progress window, then installs it and
// restarts at the user's word (or tells where the verified file is, when this copy cannot replace
// itself), or why it failed, and shows the blocking panel of a required update.
//
// One per application, on the GUI thread. It owns no check and no installer: the application
// hands in its own (tests hand in theirs).

#include "platform/ServiceConfig.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateInstaller.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <functional>

#include <QDialog>
#include <QMessageBox>
class QWidget;

namespace kol {

// What the coordinator asks of the application (tests hand in their own).
struct UpdateCoordinatorHooks {
    std::function<QWidget*()> window;           // the main window, or none
    std::function<void(const QUrl&)> openUrl;   // QDesktopServices when none
    std::function<void(const QString&)> reveal; // the file manager when none
    std::function<void()> quit;                 // the application's ordinary quit
    // Runs the action once the launch's own windows (the splash, the welcome) have gone, so that
    // the offer made at launch is not hidden under them; at once when none is given.
    std::function<void(std::function<void()>)> afterIntro;
    // The alert about the last update that the user has not closed yet, or none: the offer made
    // at launch waits for it to close.
    std::function<QDialog*()> pendingNotice;
    // The maker's download page, offered when a check fails: the way to a new version when this
    // copy can no longer read the feed.
    std::optional<QUrl> downloadPage = ServiceConfig::downloadPageURL();
};

class UpdateCoordinator : public QObject {
    Q_OBJECT
public:
    using Hooks = UpdateCoordinatorHooks;

    UpdateCoordinator(UpdateChecker& checker, UpdateInstaller& installer, Hooks hooks = {}, QObject* parent = nullptr);
    ~UpdateCoordinator() override;

    // Checks once; then shows the required panel, or the offer when `propose` is true. Silent
    // otherwise, failures included. Nothing is sent when no service address is set.
    QFuture<void> launchCheck(bool propose);
    // Checks and always answers: the panel, the offer, "Recherche impossible" or "à jour".
    QFuture<void> checkManually();
    // The application's quit asked for by "Installer et redémarrer" did not happen (the user
    // answered "Annuler" to the unsaved files, or a file could not be saved): the install is
    // cancelled, the release stays ready and "Installer et redémarrer" is offered again.
    void quitCancelled();
    void presentRequired(const RequiredUpdate& required);
    // Shows the offer once the Downloads folder has been looked at for an earlier copy (on a pool
    // thread: that reads up to 400 MB).
    void propose(const UpdateRelease& release);
    // Starts the download; while one of the same release runs this brings its window up instead.
    void install(const UpdateRelease& release, bool showWindow);

    // The pause between the launch check and what it shows (1.5 s; tests shorten it).
    void setLaunchDelay(int ms) { launchDelayMs_ = ms; }
    // For tests: the alert on show, the progress window and the panel.
    QMessageBox* alert() const { return alert_; }
    QWidget* progressWindow() const { return progressWindow_; }
    QDialog* requiredPanel() const { return requiredPanel_; }

    // The running version with its stage ("1.4 bêta").
    static QString versionLabel();
    // What the alert of a release left in Downloads says: where the file is, why this copy does not
    // replace itself (when it was told) and the command that installs the file as the README does.
    static QString downloadedText(const QString& path, const QString& reason);
    static QString installCommand(const QString& archive);
    // `text` between single quotes for a POSIX shell.
    static QString shellQuoted(const QString& text);

private:
    QMessageBox* makeAlert(const QString& title, const QString& text, bool warning);
    void showApplicationModal(QMessageBox* box);
    void openUrl(const QUrl& url);
    void reveal(const QString& path);
    // Where the file is, for a desktop where no file manager answered "Afficher le fichier".
    void showUnrevealed(const QString& path);
    void showOffer(const UpdateRelease& release, const std::optional<QString>& copy);
    void closeProgressWindow();
    // "Installer et redémarrer": the replace step starts and the application quits.
    void restart();

    UpdateChecker& checker_;
    UpdateInstaller& installer_;
    Hooks hooks_;
    QPointer<QWidget> progressWindow_;
    QPointer<QDialog> requiredPanel_;
    QPointer<QMessageBox> alert_;
    bool proposed_ = false;
    quint64 installs_ = 0;  // the number of the latest install started, whose end is told
    int launchDelayMs_ = 1500;
};

} // namespace kol
