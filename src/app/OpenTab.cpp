/*
 * Builds the tabs of each kind and announces changes to what they show. The factories set the
 * number, session, kind and title through the private constructor, then attach the content object,
 * if the kind has one. Later changes go through setters that emit changed, so a listener can read
 * the new value from the tab at once.
 */
#include "app/OpenTab.h"

#include "terminal/TerminalController.h"
#include "terminal/macros/MacroPlayer.h"

namespace kol {

OpenTab::OpenTab(int number, const std::optional<Session>& session, Kind kind, const QString& title, QObject* parent)
    : QObject(parent), number(number), session(session), kind(kind), baseTitle_(title)
{
}

// Defined here because destroying the unique_ptr to MacroPlayer needs its complete type, which the
// header only forward-declares.
OpenTab::~OpenTab() = default;

OpenTab* OpenTab::makeTerminal(int number, const std::optional<Session>& session, TerminalController* controller,
                               const QString& title, QObject* parent)
{
    auto* tab = new OpenTab(number, session, Kind::terminal, title, parent);
    tab->terminal_ = controller;
    // As a Qt child, the controller is deleted with the tab; it must not be null, since it is
    // dereferenced here.
    controller->setParent(tab);
    return tab;
}

OpenTab* OpenTab::makeExternal(int number, const Session& session, const QString& title, QObject* parent)
{
    return new OpenTab(number, session, Kind::external, title, parent);
}

OpenTab* OpenTab::makeRemoteDesktop(int number, const std::optional<Session>& session, TabRemoteDesktop* rdp,
                                    const QString& title, QObject* parent)
{
    auto* tab = new OpenTab(number, session, Kind::rdp, title, parent);
    tab->rdp_ = rdp;
    rdp->setParent(tab);
    return tab;
}

OpenTab* OpenTab::makeEditor(int number, TabDocument* document, const QString& title, QObject* parent)
{
    auto* tab = new OpenTab(number, std::nullopt, Kind::editor, title, parent);
    tab->document_ = document;
    document->setParent(tab);
    return tab;
}

void OpenTab::setBaseTitle(const QString& title)
{
    // An equal title emits nothing, which spares listeners a needless refresh.
    if (baseTitle_ == title)
        return;
    baseTitle_ = title;
    Q_EMIT changed();
}

QString OpenTab::title() const
{
    return QString::number(number) + QStringLiteral(". ") + baseTitle_;
}

void OpenTab::setSessionEnded(bool ended)
{
    if (sessionEnded_ == ended)
        return;
    sessionEnded_ = ended;
    Q_EMIT changed();
}

void OpenTab::setStatus(const std::optional<QString>& status)
{
    if (status_ == status)
        return;
    status_ = status;
    Q_EMIT changed();
}

void OpenTab::setDetached(bool detached)
{
    if (isDetached_ == detached)
        return;
    isDetached_ = detached;
    Q_EMIT changed();
}

void OpenTab::setMonitor(std::unique_ptr<TabMonitor> monitor)
{
    // The monitor held before is destroyed here, ahead of the signal.
    monitor_ = std::move(monitor);
    Q_EMIT changed();
}

std::unique_ptr<TabMonitor> OpenTab::takeMonitor()
{
    // The move empties monitor_ before changed is emitted, so listeners find no monitor while the
    // caller receives ownership.
    std::unique_ptr<TabMonitor> monitor = std::move(monitor_);
    Q_EMIT changed();
    return monitor;
}

TabFileBrowser* OpenTab::sidebarBrowser() const
{
    // A tab without a session passes this test and can still show an owned or borrowed browser.
    if (session && (session->type == SessionType::ftp || session->type == SessionType::s3))
        return nullptr;
    if (sftp)
        return sftp.get();
    return sharedSFTP.data();
}

} // namespace kol
