#include "app/MonitoringServices.h"
#include "app/AppState.h"
#include "app/LaunchTask.h"
#include "app/RemoteBrowser.h"
#include "app/SingleInstance.h"
#include "platform/AfterFirstFrame.h"
#include "credentials/SecretVault.h"
#include "platform/AppInfo.h"
#include "platform/Clipboard.h"
#include "platform/FrenchLocale.h"
#include "platform/NativeMenuBar.h"
#include "platform/PlatformDirs.h"
#include "platform/ProgramModule.h"
#include "platform/Process.h"
#include "platform/NetworkReachability.h"
#include "platform/QuitSignals.h"
#include "platform/ReduceMotion.h"
#include "platform/ServiceConfig.h"
#include "platform/StartupWarmUp.h"
#include "sync/SyncController.h"
#include "team/TeamController.h"
#include "tools/capture/CaptureScript.h"
#include "tunnels/TunnelManager.h"
#include "launch/SSHLegacyStore.h"
#include "model/AppSettings.h"
#include "model/LegacyMigration.h"
#include "ui/brand/AlertBox.h"
#include "ui/brand/FilePanel.h"
#include "ui/main/MainWindow.h"
#include "ui/updates/UpdateCoordinator.h"
#include "ui/web/WebTabs.h"
#include "updates/InstallCounter.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateInstaller.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTranslator>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <optional>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

using namespace kol;

namespace {

// "kolvenmark --self-check": the update's replace step runs a new version once this way before
// it switches to it. Says the version, then opens every module of the program as its first use
// would (all symbols bound now), so that a library the system lacks shows here, not in use.
int selfCheck()
{
    std::printf("Kolvenmark %s\n", AppInfo::version().toUtf8().constData());
    std::fflush(stdout);
    const QString program = ProgramModule::programFolder();
    QDir folder(QDir::cleanPath(program + QStringLiteral("/../") + QLatin1String(ProgramModule::moduleFolder)));
    if (!folder.exists())
        folder = QDir(program);
    for (const QString& name : folder.entryList({QStringLiteral("kolvenmark-*.so")}, QDir::Files)) {
        if (!::dlopen(QFile::encodeName(folder.filePath(name)).constData(), RTLD_NOW | RTLD_LOCAL)) {
            std::fprintf(stderr, "%s\n", ::dlerror());
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--self-check") == 0)
        return selfCheck();
    // A child that closes its pipe must give us EPIPE, not end the application.
    ::signal(SIGPIPE, SIG_IGN);
    // What earlier runs left behind is told from what this one makes by this moment.
    const QDateTime launchedAt = QDateTime::currentDateTimeUtc();
    // Qt takes the first thread that asks for its thread data as the main one; asked here, before
    // the threads below start (their files are Qt objects), it is this one whatever they do first.
    QThread::currentThread();
    // What the first frame needs off the GUI thread starts first, to run beside the rest.
    const StartupWarmUp readAhead(StartupWarmUp::Kind::beforeApplication);
    // The launch splash asks the desktop whether to keep motion down: the gsettings program (a few
    // milliseconds) runs now, the portal (a D-Bus call) once this start is known to go on, each on
    // a thread of its own, so the answer is there when the splash plays.
    ReduceMotion::readAhead();
    // The web tabs' engine draws with OpenGL contexts shared from the start of its use: the engine
    // module's loader makes the shared context at the first web tab (WebEngine.h), so that a run
    // without web tabs loads no OpenGL driver.
    QApplication app(argc, argv);
    const StartupWarmUp readAlongside(StartupWarmUp::Kind::afterApplication);
    QApplication::setApplicationName(QStringLiteral("Kolvenmark"));
    QApplication::setOrganizationName(QStringLiteral("Kolvenmark"));
    QApplication::setApplicationVersion(AppInfo::version());
    QApplication::setDesktopFileName(QStringLiteral("kolvenmark"));
    // Qt's own texts and the dates it writes in French, whatever the system's locale.
    FrenchLocale::install(app);
    FilePanel::datesInAppLocale(app);
    // Closing the main window quits once the unsaved-files question is answered.
    QApplication::setQuitOnLastWindowClosed(true);

    // Relaunched by the replace step after a failed update: said once this window is up, and not
    // handed down to what this run starts.
    const QString updateFailed = qEnvironmentVariable(UpdateInstaller::failureVariable);
    const bool updateDidFail = qEnvironmentVariableIsSet(UpdateInstaller::failureVariable);
    const QString updateReason = qEnvironmentVariable(UpdateInstaller::failureReasonVariable);
    const QString keptEntry = qEnvironmentVariable(UpdateInstaller::keptEntryVariable);
    qunsetenv(UpdateInstaller::failureVariable);
    qunsetenv(UpdateInstaller::failureReasonVariable);
    qunsetenv(UpdateInstaller::keptEntryVariable);
    // An update of this installation cut short by a kill or a power cut is finished or undone
    // before anything of the program is used, and told once the window is up.
    const std::optional<QString> interrupted = UpdateInstaller::recoverInterrupted({});
    // For the update tests: each start writes down its process and version.
    if (const QString log = qEnvironmentVariable("KOLVENMARK_START_LOG"); !log.isEmpty()) {
        QFile file(log);
        if (file.open(QIODevice::Append))
            file.write(QByteArray::number(QCoreApplication::applicationPid()) + ' ' + AppInfo::version().toUtf8()
                       + (updateDidFail ? " update-failed" : "") + (interrupted ? " update-interrupted" : "") + '\n');
    }

    // A second start hands its files and links to the running instance and ends.
    SingleInstance instance(qEnvironmentVariable("KOLVENMARK_INSTANCE_SOCKET"));
    const QStringList items = SingleInstance::absolute(QApplication::arguments().mid(1), QDir::currentPath());
    if (instance.sendToRunning(items))
        return 0;
    // What an earlier run that ended without its quit left running ends now; this run's own
    // children are written down from here on, for the start after it.
    if (const QString runtime = PlatformDirs::runtimeFolder(); !runtime.isEmpty()) {
        ChildRecord::endLeftovers(runtime);
        ChildRecord::keepIn(runtime);
    }
    instance.listen();
    instance.post(items);
    // The session bus questions, now that this start goes on: the portal's about motion, and
    // whether the desktop has a global menu, which the main window's menu bar needs to know.
    ReduceMotion::readAhead();
    NativeMenuBar::readAhead();

    // Before any store reads its file: the data of the earlier product names.
    LegacyMigration::run();

    // Work started at launch off the window's thread; its end is waited for after the state's.
    QThreadPool launchPool;
    launchPool.setMaxThreadCount(1);
    // Declared first so that it outlives the state, which may keep a last measure as it closes.
    std::unique_ptr<AppMonitoring> monitoring;
    AppState state;
    monitoring = std::make_unique<AppMonitoring>(state.lastMeasures());
    state.setMonitoring(monitoring.get());
    SSHLegacyStore::installForSharedConnections();
    AppSettings::applyAppearance(state.settings().interfaceAppearance());

    // Web tabs ask their questions through the main window's presenter, one modal at a time.
    MainWindow* shown = nullptr;
    MainViews views;

    // Updates: the feed check, the download of a release into Downloads, and their windows. Made at
    // their first use (the launch's check after the first frame, or the menu), so that the window
    // does not wait for their network sessions.
    UpdateCoordinator::Hooks updateHooks;
    updateHooks.window = [&shown]() -> QWidget* { return shown; };
    // The ordinary quit: the question about unsaved files comes first, above the update panel.
    updateHooks.quit = [&shown] {
        if (shown)
            shown->close();
    };
    // The offer made at launch waits for the splash and the welcome of a first run to go.
    updateHooks.afterIntro = [&shown](std::function<void()> action) {
        if (shown)
            shown->afterIntro(std::move(action));
        else
            action();
    };
    // It also waits for the alert about the last update, so that an offer of the same version
    // never covers the reason it failed.
    QPointer<QMessageBox> updateNotice;
    updateHooks.pendingNotice = [&updateNotice]() -> QDialog* { return updateNotice.data(); };
    std::optional<UpdateChecker> updateChecker;
    std::optional<UpdateInstaller> updateInstaller;
    std::optional<UpdateCoordinator> updateCoordinator;
    const auto updates = [&]() -> UpdateCoordinator& {
        if (!updateCoordinator) {
            updateChecker.emplace(state.settings().defaults(), Clock::shared(), UpdateChecker::buildConfig());
            UpdateInstaller::Config config;
            config.session = ServiceClient::makeSession();
            updateInstaller.emplace(std::move(config));
            updateCoordinator.emplace(*updateChecker, *updateInstaller, updateHooks);
        }
        return *updateCoordinator;
    };
    views.checkForUpdates = [updates] { updates().checkManually(); };
    WebTabs::install(state, views, [&shown](QDialog* dialog) { shown ? shown->present(dialog) : dialog->open(); });
    MainWindow window(state, views, nullptr, nullptr, MainWindow::Intro::splashAndWelcome);
    shown = &window;
    // The quit asked for by "Installer et redémarrer" refused: the install gives way.
    window.onCloseCancelled = [&updateCoordinator] {
        if (updateCoordinator)
            updateCoordinator->quitCancelled();
    };

    // What starts once the window is first shown, one step after the other, off the GUI thread.
    LaunchTask launch;
    // First the background services: synchronisation starts when it is switched on (its problems
    // show in its own status), then team sharing, which watches its folders once it has some.
    launch.append(QStringLiteral("sync.start"), [&state] {
        state.sync().start();
        return QtFuture::makeReadyFuture();
    });
    launch.append(QStringLiteral("team.start"), [&state] {
        state.team().start();
        return QtFuture::makeReadyFuture();
    });
    // Then the one-time install report; a build without a service address sends nothing.
    launch.append(QStringLiteral("installReport"), [&state] {
        return InstallCounter::reportFirstLaunchInBackground(
            &state, state.settings().defaults(),
            ServiceClient{ServiceConfig::configuredAPIBaseURL(), ServiceClient::makeSession()});
    });
    // Last, the update check; a required update is shown whatever the setting.
    launch.append(QStringLiteral("updateCheck"), [&state, updates] {
        return updates().launchCheck(state.settings().autoCheckUpdates());
    });

    // A later start, with files and links or without, brings this window to the front.
    instance.setOnLaterStart([&state] {
        if (state.showMainWindow)
            state.showMainWindow();
    });
    window.onFirstShow = [&instance, &state] {
        // Files and links, of this start and of later ones, reach the state once it is ready.
        instance.setHandler([&state](const QString& item) {
            // For the start-up test: every item handed over is written down first.
            const QString log = qEnvironmentVariable("KOLVENMARK_ITEM_LOG");
            if (!log.isEmpty()) {
                QFile file(log);
                if (file.open(QIODevice::Append))
                    file.write(item.toUtf8() + '\n');
            }
            QTimer::singleShot(800, &state, [&state, item] { state.openExternalItem(item); });
        });
    };
    // History, open tabs, tunnels, macro, terminals; then the secrets held in memory are written
    // and wiped, and a password still on the clipboard is cleared.
    const auto quitWork = [&state](bool clipboard) {
        state.prepareForQuit();
        SecretVault::shared().flushAndClear();
        if (clipboard)
            SecretClipboard::shared().clearNow();
    };
    // What the window does not need waits until its first frame is on the screen.
    window.winId();
    new AfterFirstFrame(window.windowHandle(), [&launch, &state, &launchPool, launchedAt, quitWork, &shown, updateDidFail, updateFailed,
                                                updateReason, keptEntry, interrupted, &updateNotice] {
        // For the start-up benchmark: the moment the user sees the window.
        if (qEnvironmentVariableIsSet("KOLVENMARK_REPORT_SHOWN")) {
            std::fputs("kolvenmark: window shown\n", stdout);
            std::fflush(stdout);
        }
        // What ssh names as agent and can speak, read on the pool for the first tab.
        state.readLaunchContextAhead();
        // Whether the computer is on a network at all: sync sends what waits as soon as it is
        // again, and a relay failure without any network is told as such. Without a backend,
        // nothing changes. Loaded (the network module, a plugin, a system bus connection) before
        // sync exists: the controller listens to it from its start.
        NetworkReachability::load();
        // The secrets of the earlier per-item store move into the vault, on the launch pool: the
        // keyring may take long to answer, or never. Whatever asks for a secret before this ends
        // loads the vault, which moves them first all the same.
        launchPool.start([] { SecretVault::shared().migrateIfNeeded(); });
        // Private copies of remote files left by an earlier run that ended abruptly.
        RemoteBrowser::removeStaleCaches();
        // Packet captures of an earlier run that ended before it could remove them.
        CaptureScript::removeLeftFolders(launchedAt.addSecs(-60));
        // Update downloads cut short by a crash or a kill of an earlier run.
        UpdateInstaller::removeStaleDownloads(launchedAt);
        // Once everything the quit work reads exists: a lost display ends us through exit() within Qt,
        // and the same work runs then (the clipboard went with the display).
        SecretClipboard::shared();
        ExitWork::arm([quitWork] { quitWork(false); });
        // Used by the quit tests: every saved tunnel starts as the window shows.
        if (qEnvironmentVariableIsSet("KOLVENMARK_START_TUNNELS"))
            state.tunnels().startAll();
        // What the last update did, told before the launch's check can offer anything.
        auto notice = [&shown, &updateNotice](QMessageBox::Icon icon, const QString& title, const QString& text, const char* name) {
            auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, shown);
            box->setObjectName(QLatin1String(name));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setTextFormat(Qt::PlainText);
            AlertBox::setTexts(*box, title, text);
            box->setWindowModality(Qt::WindowModal);
            box->open();
            updateNotice = box;
        };
        if (updateDidFail)
            notice(QMessageBox::Warning, UpdateInstaller::failureTitle(), UpdateInstaller::failureMessage(updateFailed, updateReason),
                   "updateFailedAlert");
        else if (interrupted)
            notice(QMessageBox::Information, UpdateInstaller::interruptedTitle(), *interrupted, "updateInterruptedAlert");
        else if (!keptEntry.isEmpty())
            notice(QMessageBox::Information, QCoreApplication::translate("main", "Kolvenmark a été mis à jour"),
                   UpdateInstaller::keptEntryMessage(keptEntry), "updateKeptEntryAlert");
        launch.start();
    });
    window.show();

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &state, [quitWork] { quitWork(true); });
    // The session manager's quit at logout and the other signals that ask us to end leave the
    // event loop as "Quitter" does, without its questions: nobody is there to answer them.
    QuitSignals quitSignals([] { QCoreApplication::exit(0); });

    // Used by the start-up test: after the given number of milliseconds, save a picture of the
    // window (when asked) and quit.
    const QByteArray quitAfter = qgetenv("KOLVENMARK_QUIT_AFTER_MS");
    if (!quitAfter.isEmpty()) {
        QTimer::singleShot(quitAfter.toInt(), &app, [&window] {
            const QString shot = qEnvironmentVariable("KOLVENMARK_SCREENSHOT");
            if (!shot.isEmpty() && window.isVisible())
                window.grab().save(shot);
            // A sheet on show (the welcome) beside it, as "<name>-sheet.png".
            if (QWidget* sheet = QApplication::activeModalWidget(); sheet && !shot.isEmpty())
                sheet->grab().save(QString(shot).replace(QStringLiteral(".png"), QStringLiteral("-sheet.png")));
            QApplication::quit();
        });
    }
    const int status = app.exec();
    ExitWork::disarm();
    return status;
}
