/*
 * Keeps tabs as plain rows, with selection, windows and terminal controllers held beside them and
 * looked up by tab id. Most commands log themselves first, then change this state, then emit
 * signals, so a view that reads `tabs()` again on a signal finds the new state. `restart` and
 * `duplicate` stop at the log. A terminal controller reports back through a signal that updates
 * the `running` flag of its row.
 */
#include "support/Wait.h"
#include "FakeTabHostHelpers.h"

#include "app/TabReorder.h"
#include "ui/terminal/TerminalPane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

using kol::test::waitUntil;

namespace kol::test {


FakeTabHost::FakeTabHost() = default;

FakeTabHost::~FakeTabHost()
{
    // Runs while the rows and the map still exist, so a state change raised by stopping a process
    // can still look up its tab.
    for (auto& [id, controller] : terminals)
        controller->terminate();
}

// The reference points into `rows`, so it holds only until the list next changes. Numbers start at
// 2 and are not reused. An editor tab titled "hosts" gets the path "/etc/hosts".
TabRow& FakeTabHost::addTab(const QString& title, TabContentKind kind)
{
    TabRow row;
    row.id = QUuid::createUuid();
    row.number = nextNumber_++;
    row.baseTitle = title;
    row.kind = kind;
    if (kind == TabContentKind::editor) {
        row.fileName = title;
        row.path = QStringLiteral("/etc/") + title;
    }
    rows.append(row);
    return rows.last();
}

TabRow& FakeTabHost::addTerminal(const QString& title, const QString& script)
{
    TabRow& row = addTab(title, TabContentKind::terminal);
    // A null script, the default, leaves a terminal row with no controller; `makeContentView` then
    // shows a label for it.
    if (!script.isNull()) {
        LaunchSpec spec;
        spec.executable = QStringLiteral("/bin/bash");
        spec.arguments = {QStringLiteral("--norc"), QStringLiteral("-c"), script};
        // A fixed environment, together with `--norc`, keeps the script independent of the shell
        // set-up of the machine running the tests.
        spec.environment = {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
                            {QStringLiteral("TERM"), QStringLiteral("xterm-256color")}};
        auto controller = std::make_unique<TerminalController>(spec, TerminalAppearance{});
        // The lambda captures the id and not the row, because rows move in memory when the list
        // grows or is reordered. It looks the row up on each signal and does nothing once the tab
        // is gone.
        const QUuid id = row.id;
        connect(controller.get(), &TerminalController::stateChanged, this, [this, id] {
            if (TabRow* r = this->row(id)) {
                r->running = terminal(id)->state().running;
                Q_EMIT tabsChanged();
            }
        });
        controller->start();
        terminals[row.id] = std::move(controller);
    }
    return row;
}

TabRow* FakeTabHost::row(const QUuid& id)
{
    for (TabRow& r : rows) {
        if (r.id == id)
            return &r;
    }
    return nullptr;
}

const TabRow* FakeTabHost::row(const QUuid& id) const { return const_cast<FakeTabHost*>(this)->row(id); }

QStringList FakeTabHost::order() const
{
    QStringList titles;
    for (const TabRow& r : rows)
        titles.append(r.baseTitle);
    return titles;
}

void FakeTabHost::log(const char* what, const QUuid& id)
{
    // Needs the row to find its number, so callers log before removing anything; an unknown id is
    // written as "?".
    const TabRow* r = row(id);
    calls.append(QString::fromLatin1(what) + QLatin1Char(' ') + (r ? QString::number(r->number) : QStringLiteral("?")));
}

void FakeTabHost::select(const std::optional<QUuid>& id)
{
    selected = id;
    Q_EMIT selectionChanged();
    Q_EMIT tabsChanged();
}

void FakeTabHost::openLocalTerminal()
{
    calls.append(QStringLiteral("openLocalTerminal"));
    selected = addTerminal(QStringLiteral("Terminal local")).id;
    Q_EMIT tabsChanged();
    Q_EMIT selectionChanged();
}

void FakeTabHost::moveTab(const QUuid& id, int index)
{
    log("move", id);
    QList<QUuid> ids;
    for (const TabRow& r : rows)
        ids.append(r.id);
    const auto moved = TabReorder::move(ids, id, index);
    // Without a new order the rows stay as they are and no signal is sent, though the call is
    // already in the log.
    if (!moved)
        return;
    // Filled as a separate list, since `row()` still reads the old one during the loop.
    QList<TabRow> reordered;
    for (const QUuid& each : *moved)
        reordered.append(*row(each));
    rows = reordered;
    Q_EMIT tabsChanged();
}

void FakeTabHost::close(const QUuid& id)
{
    log("close", id);
    // Stands for the user declining: the attempt is logged, but the tab, its window and the
    // selection stay.
    if (refuseClose.contains(id))
        return;
    // As the application closes a tab: its window first, closed from the program.
    if (QWidget* window = windows.value(id))
        window->close();
    if (auto it = terminals.find(id); it != terminals.end()) {
        it->second->terminate();
        terminals.erase(it);
    }
    rows.removeIf([&](const TabRow& r) { return r.id == id; });
    // Closing the selected tab leaves nothing selected, whereas `detach` looks for a replacement.
    if (selected == id)
        selected.reset();
    Q_EMIT tabsChanged();
    Q_EMIT selectionChanged();
}

void FakeTabHost::detach(const QUuid& id)
{
    log("detach", id);
    TabRow* r = row(id);
    if (!r || r->detached)
        return;
    r->detached = true;
    r->inMosaic = false;
    // Selection passes to the first tab still in the strip: with A, B and C attached and B
    // selected, detaching B selects A. If none is left, it stays empty.
    if (!selected || selected == id) {
        selected.reset();
        for (const TabRow& other : rows) {
            if (!other.detached) {
                selected = other.id;
                break;
            }
        }
    }
    Q_EMIT tabsChanged();
    Q_EMIT selectionChanged();
    // Comes last, so the row is already marked as detached and the selection settled when the
    // window opens.
    detachedWindows.open(id);
}

void FakeTabHost::reattach(const QUuid& id)
{
    log("reattach", id);
    TabRow* r = row(id);
    if (!r || !r->detached)
        return;
    r->detached = false;
    windows.remove(id);
    selected = id;
    Q_EMIT tabsChanged();
    Q_EMIT selectionChanged();
}

void FakeTabHost::restart(const QUuid& id) { log("restart", id); }

void FakeTabHost::setAntiIdle(const QUuid& id, bool on)
{
    log(on ? "antiIdle on" : "antiIdle off", id);
    if (TabRow* r = row(id))
        r->antiIdle = on;
}

void FakeTabHost::addToMosaic(const QUuid& id)
{
    log("addToMosaic", id);
    if (TabRow* r = row(id))
        r->inMosaic = true;
    Q_EMIT tabsChanged();
}

void FakeTabHost::removeFromMosaic(const QUuid& id)
{
    log("removeFromMosaic", id);
    if (TabRow* r = row(id))
        r->inMosaic = false;
    Q_EMIT tabsChanged();
}

void FakeTabHost::duplicate(const QUuid& id) { log("duplicate", id); }

void FakeTabHost::setPendingDetachOrigin(const QUuid& id, const QPoint& screenPoint) { pendingOrigin.insert(id, screenPoint); }

std::optional<QPoint> FakeTabHost::takePendingDetachOrigin(const QUuid& id)
{
    if (!pendingOrigin.contains(id))
        return std::nullopt;
    // `take` removes the entry, so an origin serves one detach only and a second call gets
    // `nullopt`.
    return pendingOrigin.take(id);
}

void FakeTabHost::setDetachedWindow(const QUuid& id, QWidget* window)
{
    if (window)
        windows.insert(id, window);
    else
        windows.remove(id);
}

TerminalController* FakeTabHost::terminal(const QUuid& id) const
{
    const auto it = terminals.find(id);
    return it == terminals.end() ? nullptr : it->second.get();
}

// A tab with a controller gets a real terminal pane, any other tab a label with its title that
// tests can find by object name. An unknown id gives null.
QWidget* FakeTabHost::makeContentView(const QUuid& id, bool focusOnAttach, QWidget* parent)
{
    const TabRow* r = row(id);
    if (!r)
        return nullptr;
    if (TerminalController* controller = terminal(id))
        return new TerminalPane(controller, focusOnAttach, parent);
    auto* label = new QLabel(r->baseTitle, parent);
    label->setObjectName(QStringLiteral("fakeContent"));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace kol::test
