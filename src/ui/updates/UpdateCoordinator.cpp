/*
 * Turns what the checker and the installer report into windows: message boxes, a progress window
 * and a blocking panel. A check leads to presentRequired or to propose; propose asks the installer
 * for an earlier copy, showOffer asks the user, and the answer goes on to install or openUrl. From
 * there the installer's phase decides which alert appears, or whether the open window carries on.
 * The windows are held in QPointers, which become null once a window is destroyed, so a null
 * pointer means that nothing is open. Two members keep the flow in order: proposed_ stops an offer
 * from coming back, and installs_ lets only the latest install report its end.
 */
#include "ui/updates/UpdateCoordinator.h"

#include "platform/AppInfo.h"
#include "platform/Continuation.h"
#include "platform/FileManager.h"
#include "ui/brand/AlertBox.h"
#include "ui/updates/UpdateViews.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace kol {
namespace {

// The panel of a required update: nothing closes it, neither its title bar nor Escape. The
// application ends with it, by the panel's own buttons or the quit shortcut, which the panel
// takes over from the windows it blocks.
class RequiredPanel : public QDialog {
public:
    RequiredPanel(QWidget* parent, Qt::WindowFlags flags, std::function<void()> quit) : QDialog(parent, flags)
    {
        // The menu's quit key, spelled out as there: the platform's standard one is empty on some desktops.
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, std::move(quit));
    }
    // QDialog routes Escape and its own closing through reject(), so an empty body leaves the
    // panel up. It goes by being deleted, by ~UpdateCoordinator or with its parent window.
    void reject() override {}

protected:
    // An ignored close event makes close() return false and keeps the window on screen.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Escape is accepted here so that it goes no further. Other keys still reach QDialog, so
        // Enter keeps pressing the default button.
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
};

void centre(QWidget* window)
{
    // The size has to be settled first, because the position is worked out from it. With an
    // available area of 1920 by 1040 at the origin, the centre is (959, 519), and a window of 360
    // by 200 goes to (779, 419). Without a primary screen, the window system places it.
    window->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
}

// The notes of a release, between the alert's text and its buttons, in their bounded area: the
// message box's own layout is a grid whose last row holds the buttons, so they go one row down.
void attachNotes(QMessageBox* box, const QString& notes)
{
    // Both lookups depend on how QMessageBox is built inside. If either fails, the box stays as it
    // was, usable but without notes.
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    auto* buttons = box->findChild<QDialogButtonBox*>();
    if (!grid || !buttons)
        return;
    // The spans are read before the removal, since the item has no position afterwards. If the
    // buttons sit at row 2, column 0, spanning 1 by 3, the notes take row 2 in the last column and
    // the buttons return at row 3 with the same spans.
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(buttons), &row, &column, &rows, &columns);
    // This takes the button box out of the grid only. It remains a child of the message box, so
    // its buttons and their connections are kept.
    grid->removeWidget(buttons);
    const int textColumn = grid->columnCount() - 1;
    grid->addWidget(releaseNotesArea(notes, AlertBox::minimumWidth - 60, Qt::AlignLeft, box), row, textColumn);
    grid->addWidget(buttons, row + 1, column, rows, columns);
}

// Titled only: no close, minimise or zoom control, no resizing.
constexpr Qt::WindowFlags titledOnly = Qt::CustomizeWindowHint | Qt::WindowTitleHint;

} // namespace

// Nothing starts here. The checker and the installer are kept by reference, so both must outlive
// the coordinator.
UpdateCoordinator::UpdateCoordinator(UpdateChecker& checker, UpdateInstaller& installer, Hooks hooks, QObject* parent)
    : QObject(parent), checker_(checker), installer_(installer), hooks_(std::move(hooks))
{
}

UpdateCoordinator::~UpdateCoordinator()
{
    // The progress window has no parent and the panel may have none, so nothing else is sure to
    // delete them. Their views hold the installer by reference and callbacks to this object, so
    // they go with it. A window already destroyed has left a null pointer, and deleting that does
    // nothing.
    delete progressWindow_.data();
    delete requiredPanel_.data();
}

QString UpdateCoordinator::versionLabel()
{
    return AppInfo::version() + QLatin1Char(' ') + AppInfo::stage();
}

void UpdateCoordinator::openUrl(const QUrl& url)
{
    if (hooks_.openUrl)
        hooks_.openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

void UpdateCoordinator::reveal(const QString& path)
{
    // With a hook, its caller is in charge of the whole action: the alert that gives the path as
    // text belongs to the default route only.
    if (hooks_.reveal) {
        hooks_.reveal(path);
        return;
    }
    QPointer<UpdateCoordinator> self(this);
    revealInFileManager(path, [self, path] {
        if (self)
            self->showUnrevealed(path);
    });
}

// The future finishes once the delay has passed and the decision is made, not when the user
// answers. If the coordinator is destroyed during the delay, the timer drops its callback, and the
// unfinished QPromise cancels the future as it is destroyed.
QFuture<void> UpdateCoordinator::launchCheck(bool propose)
{
    if (!checker_.isConfigured())
        return QtFuture::makeReadyFuture();
    // A QPromise can be moved but not copied, and both nested lambdas need it, hence the shared
    // pointer.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    QPointer<UpdateCoordinator> self(this);
    continueOn(this, checker_.check(), [self, promise, propose] {
        // The checker is read after the pause, not before it, so what appears matches its state at
        // that moment.
        QTimer::singleShot(self->launchDelayMs_, self, [self, promise, propose] {
            // A requirement, even one remembered from an earlier launch when this check failed,
            // is shown whatever the setting.
            if (const auto& required = self->checker_.required()) {
                self->presentRequired(*required);
            } else if (propose && self->checker_.state().kind == UpdateChecker::State::Kind::result
                       && self->checker_.state().outcome.available) {
                // A copy, because the offer may wait for a notice to close and for the intro to
                // end, and the checker's state can change meanwhile.
                const UpdateRelease release = *self->checker_.state().outcome.available;
                auto offer = [self, release] {
                    if (self)
                        self->propose(release);
                };
                // Two waits are chained: first the pending notice, then the application's intro.
                // Whichever is absent is skipped, so with neither the offer is made at once.
                auto afterIntro = [self, offer] {
                    if (self && self->hooks_.afterIntro)
                        self->hooks_.afterIntro(offer);
                    else
                        offer();
                };
                // The alert about the last update (why it failed) is read before the same
                // version is offered again over it.
                if (QDialog* notice = self->hooks_.pendingNotice ? self->hooks_.pendingNotice() : nullptr)
                    connect(notice, &QDialog::finished, self, afterIntro, Qt::SingleShotConnection);
                else
                    afterIntro();
            }
            promise->finish();
        });
    });
    return done;
}

QFuture<void> UpdateCoordinator::checkManually()
{
    // An offer already made would otherwise silence propose(), and a check the user asked for
    // would show nothing.
    proposed_ = false;
    QPointer<UpdateCoordinator> self(this);
    return continueOn(this, checker_.check(), [self] {
        if (!self)
            return;
        // Tested before the outcome of the check, so a requirement the checker still holds wins
        // over a failure or an ordinary offer.
        if (const auto& required = self->checker_.required()) {
            self->presentRequired(*required);
            return;
        }
        const UpdateChecker::State& state = self->checker_.state();
        if (state.kind == UpdateChecker::State::Kind::failed) {
            QMessageBox* box = self->makeAlert(tr("Recherche impossible"), state.failure, true);
            if (const std::optional<QUrl> page = self->hooks_.downloadPage) {
                QPushButton* open = box->addButton(tr("Voir la page de téléchargement"), QMessageBox::ActionRole);
                open->setObjectName(QStringLiteral("checkFailedPage"));
                // showApplicationModal adds OK only to a box without buttons, and this one already
                // has the page button. Making OK both default and escape means that neither Enter
                // nor Escape opens the browser.
                QPushButton* ok = box->addButton(QMessageBox::Ok);
                box->setDefaultButton(ok);
                box->setEscapeButton(ok);
                connect(box, &QMessageBox::buttonClicked, self, [self, open, page](QAbstractButton* clicked) {
                    if (self && clicked == open)
                        self->openUrl(*page);
                });
            }
            self->showApplicationModal(box);
        } else if (state.kind == UpdateChecker::State::Kind::result) {
            if (state.outcome.available)
                self->propose(*state.outcome.available);
            else
                self->showApplicationModal(self->makeAlert(
                    tr("Kolvenmark est à jour"), tr("Vous utilisez la version ") + versionLabel() + QLatin1Char('.'), false));
        }
    });
}

void UpdateCoordinator::showUnrevealed(const QString& path)
{
    QMessageBox* box = makeAlert(tr("Aucun gestionnaire de fichiers n'a répondu"),
                                 tr("Le fichier vérifié est ici :\n") + QDir::toNativeSeparators(path), false);
    box->setObjectName(QStringLiteral("unrevealedAlert"));
    showApplicationModal(box);
}

// Builds the box without showing it. Callers add their buttons, then pass it to
// showApplicationModal or open it themselves.
QMessageBox* UpdateCoordinator::makeAlert(const QString& title, const QString& text, bool warning)
{
    QWidget* window = hooks_.window ? hooks_.window() : nullptr;
    auto* box = new QMessageBox(window);
    box->setObjectName(QStringLiteral("updateAlert"));
    // The box deletes itself once closed, which also clears alert_. No caller may use the raw
    // pointer after that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(warning ? QMessageBox::Warning : QMessageBox::Information);
    // Failure messages and release texts are shown as they are: a "<b>" in them appears as typed
    // instead of being read as markup.
    box->setTextFormat(Qt::PlainText);
    // Paths and commands in these texts are there to be copied.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    AlertBox::setTexts(*box, title, text);
    // Only the newest alert is remembered. An earlier one that is still open stays on screen and
    // still deletes itself.
    alert_ = box;
    return box;
}

void UpdateCoordinator::showApplicationModal(QMessageBox* box)
{
    // A caller that wants its own buttons must add them before this call, or the box gets an OK as
    // well.
    if (box->buttons().isEmpty())
        box->addButton(QMessageBox::Ok);
    // open() would make it window-modal; the answer comes through buttonClicked all the same.
    box->setWindowModality(Qt::ApplicationModal);
    // show() returns at once, where exec() would run a nested event loop, so the caller carries on
    // while the alert is up.
    box->show();
    box->raise();
    box->activateWindow();
}

void UpdateCoordinator::propose(const UpdateRelease& release)
{
    if (proposed_)
        return;
    // Set before the search for an earlier copy, which ends later: a second call during that
    // search would otherwise produce two offers. checkManually() is what clears it.
    proposed_ = true;
    QPointer<UpdateCoordinator> self(this);
    continueOn(this, installer_.downloadedCopy(release), [self, release](const std::optional<QString>& copy) {
        if (self)
            self->showOffer(release, copy);
    });
}

void UpdateCoordinator::showOffer(const UpdateRelease& release, const std::optional<QString>& copy)
{
    QString text = tr("Vous utilisez la version ") + versionLabel() + QLatin1Char('.');
    // A download made earlier need not be made again: the offer says which file it is.
    if (copy)
        text += tr("\n\nCette version est déjà dans votre dossier Téléchargements : « ") + QFileInfo(*copy).fileName()
                + tr(" ».");
    QMessageBox* box = makeAlert(tr("Kolvenmark ") + release.version + tr(" est disponible"), text, false);
    box->setObjectName(QStringLiteral("updateOffer"));
    // The same isInstallable() test picks the label here and the action in the click handler
    // below. The two must change together, or the button would announce one thing and do another.
    QPushButton* first = box->addButton(release.isInstallable() ? tr("Mettre à jour") : tr("Voir la page"),
                                        QMessageBox::AcceptRole);
    first->setObjectName(QStringLiteral("offerFirst"));
    QPushButton* later = box->addButton(tr("Plus tard"), QMessageBox::RejectRole);
    later->setObjectName(QStringLiteral("offerLater"));
    box->setDefaultButton(first);
    box->setEscapeButton(later);
    // Done once the texts and buttons are in place, since attachNotes rearranges the grid that
    // holds them. Missing notes and empty notes are treated alike.
    if (release.notes && !release.notes->isEmpty())
        attachNotes(box, *release.notes);
    QPointer<UpdateCoordinator> self(this);
    // The lambda has its own copy of the release: the reference passed in may be gone by the time
    // the user answers.
    connect(box, &QMessageBox::buttonClicked, this, [self, first, release](QAbstractButton* clicked) {
        // Only the first button acts; "Plus tard" leaves the offer away until the next manual check.
        if (!self || clicked != first)
            return;
        if (release.isInstallable())
            self->install(release, true);
        else
            self->openUrl(QUrl(release.url));
    });
    // A sheet of the main window when it is shown, else a dialog of its own.
    QWidget* window = hooks_.window ? hooks_.window() : nullptr;
    // Window-modal blocks only the main window. A hidden main window cannot carry a sheet, so the
    // offer then stands alone and blocks the whole application.
    if (window && window->isVisible()) {
        box->setWindowModality(Qt::WindowModal);
        window->raise();
        window->activateWindow();
        box->open();
    } else {
        showApplicationModal(box);
    }
}

void UpdateCoordinator::closeProgressWindow()
{
    // With WA_DeleteOnClose, close() leaves the deletion to a later turn of the event loop, so the
    // QPointer would still be set on return. Clearing it now lets install() open a new window, and
    // presentRequired() show its panel, without waiting.
    if (progressWindow_)
        progressWindow_->close();
    progressWindow_ = nullptr;
}

void UpdateCoordinator::install(const UpdateRelease& release, bool showWindow)
{
    // The same release asked for again joins the download under way: its window comes up.
    const bool joined = installer_.isInstalling(release);
    // A joined download without a window, such as one started from the panel, goes on instead: it
    // gets a window if asked for, then returns before a second install starts.
    if (joined && progressWindow_) {
        progressWindow_->raise();
        progressWindow_->activateWindow();
        return;
    }
    // A window left by another release's download is kept: its view follows the installer, not one
    // release.
    if (showWindow && !progressWindow_) {
        auto* window = new QWidget(nullptr, Qt::Window | titledOnly);
        window->setObjectName(QStringLiteral("updateProgressWindow"));
        window->setWindowTitle(tr("Mise à jour de Kolvenmark"));
        window->setAttribute(Qt::WA_DeleteOnClose);
        // Not a window the application waits for to quit.
        window->setAttribute(Qt::WA_QuitOnClose, false);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        QPointer<UpdateCoordinator> owner(this);
        layout->addWidget(new UpdateProgressView(
            installer_, window,
            [owner] {
                if (!owner)
                    return;
                // The view whose button is being clicked outlives this call, because closing its
                // window only schedules the deletion.
                owner->installer_.cancel();
                owner->closeProgressWindow();
            },
            [owner] {
                if (owner)
                    owner->restart();
            }));
        // The window follows its content's size hint, which changes as the view shows and hides
        // its controls. The user cannot resize it.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        centre(window);
        window->show();
        window->raise();
        window->activateWindow();
        progressWindow_ = window;
    }
    // The first call's continuation will tell the end. Starting another would raise installs_ and
    // silence that one.
    if (joined)
        return;
    QPointer<UpdateCoordinator> self(this);
    // If install 1 is replaced by install 2, installs_ is 2 when the end of 1 arrives; 1 differs
    // from 2, so that end is dropped. Without the number it could close the window of install 2 or
    // report on the wrong release.
    const quint64 number = ++installs_;
    continueOn(this, installer_.install(release), [self, release, number] {
        // The end of a download replaced by a later one is not told.
        if (!self || number != self->installs_)
            return;
        // The outcome is read from the installer's phase. It is copied because the code below goes
        // on using it while windows close and alerts are built.
        const UpdateInstaller::Phase phase = self->installer_.phase();
        // Unpacked: the window (or the panel) offers "Installer et redémarrer".
        if (phase.kind == UpdateInstaller::Phase::Kind::staged)
            return;
        if (phase.kind != UpdateInstaller::Phase::Kind::failed && phase.kind != UpdateInstaller::Phase::Kind::ready) {
            // Cancelled: its window goes with it.
            if (!phase.busy())
                self->closeProgressWindow();
            return;
        }
        // Closed before any alert goes up, so that no stale progress stays beside the outcome.
        self->closeProgressWindow();
        // The panel shows the outcome itself.
        if (self->requiredPanel_)
            return;
        if (phase.kind == UpdateInstaller::Phase::Kind::failed) {
            QMessageBox* box = self->makeAlert(tr("La mise à jour n'a pas pu être installée"),
                                               phase.text + QStringLiteral("\n\n") + tr("Votre version actuelle n'a pas été modifiée."),
                                               true);
            QPushButton* page = box->addButton(tr("Voir la page de téléchargement"), QMessageBox::AcceptRole);
            page->setObjectName(QStringLiteral("failurePage"));
            QPushButton* close = box->addButton(tr("Fermer"), QMessageBox::RejectRole);
            close->setObjectName(QStringLiteral("failureClose"));
            box->setDefaultButton(page);
            box->setEscapeButton(close);
            connect(box, &QMessageBox::buttonClicked, self, [self, page, release](QAbstractButton* clicked) {
                if (self && clicked == page)
                    self->openUrl(QUrl(release.url));
            });
            self->showApplicationModal(box);
            return;
        }
        // The phase's text depends on its kind: the message when failed, the file's path when
        // ready.
        const QString path = phase.text;
        // The file itself, not its folder: a numbered copy ("… (1).tar.gz") may stand beside an
        // earlier file of the same name that nothing has checked.
        QMessageBox* box = self->makeAlert(tr("Kolvenmark ") + release.version + tr(" est téléchargé"),
                                           downloadedText(path, phase.reason), false);
        QPushButton* show = box->addButton(tr("Afficher le fichier"), QMessageBox::AcceptRole);
        show->setObjectName(QStringLiteral("readyShow"));
        QPushButton* close = box->addButton(tr("Fermer"), QMessageBox::RejectRole);
        close->setObjectName(QStringLiteral("readyClose"));
        box->setDefaultButton(show);
        box->setEscapeButton(close);
        connect(box, &QMessageBox::buttonClicked, self, [self, show, path](QAbstractButton* clicked) {
            if (self && clicked == show)
                self->reveal(path);
        });
        self->showApplicationModal(box);
    });
}

void UpdateCoordinator::restart()
{
    // The quit is handed over as a callback for the installer to call. It may be refused, by
    // unsaved files for instance, and the application then has to call quitCancelled().
    installer_.restart([this] {
        if (hooks_.quit)
            hooks_.quit();
        else
            QApplication::quit();
    });
    // A failure to start the replace step is told as any other.
    if (installer_.phase().kind == UpdateInstaller::Phase::Kind::failed && !requiredPanel_) {
        // The required panel is excluded above because its view already shows a failed phase. This
        // box gets a plain OK from showApplicationModal, as no button is added here.
        closeProgressWindow();
        const UpdateInstaller::Phase phase = installer_.phase();
        QMessageBox* box = makeAlert(tr("La mise à jour n'a pas pu être installée"),
                                     phase.text + QStringLiteral("\n\n") + tr("Votre version actuelle n'a pas été modifiée."), true);
        showApplicationModal(box);
    }
}

void UpdateCoordinator::quitCancelled()
{
    // No window is touched here: the views redraw themselves when the installer signals a change.
    installer_.quitCancelled();
}

QString UpdateCoordinator::shellQuoted(const QString& text)
{
    // Nothing can be escaped inside single quotes, so each quote in the text closes the string,
    // adds an escaped quote and opens it again: l'app becomes 'l'\''app'. Empty text gives '',
    // which the shell still counts as one argument.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString UpdateCoordinator::installCommand(const QString& archive)
{
    // Only the archive's path is quoted, so spaces in it do no harm, while ~ stays outside quotes
    // for the shell to expand. Stripping one component drops the archive's top folder: top/bin/x
    // lands in ~/.local/bin/x. --no-overwrite-dir keeps the metadata of folders that already exist
    // there, and the exclusion leaves the release's JSON file out.
    return QStringLiteral("tar -xzf ") + shellQuoted(QDir::toNativeSeparators(archive))
           + QStringLiteral(" -C ~/.local --strip-components=1 --no-overwrite-dir --exclude='*/kolvenmark-release.json'");
}

QString UpdateCoordinator::downloadedText(const QString& path, const QString& reason)
{
    QString text = tr("Le fichier vérifié est « ") + QDir::toNativeSeparators(path) + tr(" ».");
    if (!reason.isEmpty())
        text += tr("\n\nCette copie de Kolvenmark ne peut pas se remplacer elle-même : ") + reason;
    text += tr("\n\nPour l'installer dans votre dossier personnel, quittez Kolvenmark, puis tapez :\n")
            + installCommand(path) + tr("\n\net relancez-le.");
    return text;
}

void UpdateCoordinator::presentRequired(const RequiredUpdate& required)
{
    // One panel at most, and none over a download started from the offer.
    if (progressWindow_ || requiredPanel_)
        return;
    QPointer<UpdateCoordinator> self(this);
    RequiredUpdateView::Actions actions;
    // Copied for the lambdas below, which run long after the reference passed in may have gone.
    const UpdateRelease release = required.release;
    // No progress window is asked for, since the panel's own view shows the progress.
    actions.install = [self, release] {
        if (self)
            self->install(release, false);
    };
    actions.openUrl = [self](const QUrl& url) {
        if (self)
            self->openUrl(url);
    };
    actions.reveal = [self](const QString& path) {
        if (self)
            self->reveal(path);
    };
    // Serves both the panel's quit button and its shortcut, so the two take the same way out.
    actions.quit = [self] {
        if (self && self->hooks_.quit)
            self->hooks_.quit();
        else
            QApplication::quit();
    };
    actions.cancel = [self] {
        if (self)
            self->installer_.cancel();
    };
    actions.restart = [self] {
        if (self)
            self->restart();
    };
    QWidget* window = hooks_.window ? hooks_.window() : nullptr;
    auto* panel = new RequiredPanel(window, Qt::Dialog | titledOnly, actions.quit);
    panel->setObjectName(QStringLiteral("requiredUpdatePanel"));
    panel->setWindowTitle(tr("Mise à jour requise"));
    panel->setWindowModality(Qt::ApplicationModal);
    // The panel does not count among the windows whose closing ends the application.
    panel->setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new RequiredUpdateView(required, installer_, actions, panel));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Recorded before the panel is shown, so a second call in the same turn of the event loop
    // finds it and returns.
    requiredPanel_ = panel;
    // From the next turn of the event loop, above whatever sheet is up by then.
    QTimer::singleShot(0, panel, [panel] {
        // Centred before it is shown, so that it does not appear in one place and jump to another.
        centre(panel);
        panel->show();
        panel->raise();
        panel->activateWindow();
    });
}

} // namespace kol
