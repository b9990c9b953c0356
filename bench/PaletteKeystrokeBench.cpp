// Time of one palette keystroke (new text -> ranked sections) over 10,000 and 100,000 saved
// sessions, against `fzf --filter` on the same lines for the same queries, in the same run. fzf is
// timed per query as a whole program run (start, read the lines, filter), which is what a filter
// process costs. Goal: p99 at most 5 ms at each size (the ratio is ours / fzf).
#include "Goal.h"
#include "palette/PaletteModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <random>
#include <time.h>

using namespace kol;

namespace {

PaletteCatalog makeCatalog(int size, QStringList& lines)
{
    const char* roles[] = {"web", "db", "cache", "proxy", "mail", "dns", "backup", "build", "k8s-node", "vpn"};
    const char* places[] = {"paris", "lyon", "nantes", "lille", "bordeaux", "strasbourg", "rennes"};
    const char* stages[] = {"prod", "preprod", "recette", "dev"};
    const char* users[] = {"root", "admin", "deploy", "exploit", ""};
    const char* types[] = {"SSH", "SSH", "SSH", "SFTP", "RDP", "Telnet"};
    std::mt19937 random(40);
    PaletteCatalog catalog;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < size; ++i) {
        const QString role = QLatin1String(roles[random() % 10]);
        const QString place = QLatin1String(places[random() % 7]);
        const QString stage = QLatin1String(stages[random() % 4]);
        const QString user = QLatin1String(users[random() % 5]);
        const QString type = QLatin1String(types[random() % 6]);
        const QString host = QStringLiteral("%1-%2.%3.exemple.fr").arg(role).arg(i % 97).arg(place);
        const QString folder = QStringLiteral("Clients/%1/%2").arg(place, stage);
        PaletteItem item;
        const QUuid id = QUuid::createUuid();
        item.id = QStringLiteral("session:") + paletteIdentifier(id);
        item.group = PaletteGroup::sessions;
        item.command = PaletteCommand::openSession(id);
        item.title = QStringLiteral("%1 %2 %3 %4").arg(role, place, stage).arg(i);
        item.subtitle = folder + QStringLiteral(" · ") + (user.isEmpty() ? host : user + QLatin1Char('@') + host);
        item.keywords = {host, user, folder, type};
        item.usesTerminal = type != QLatin1String("RDP");
        if (random() % 4 == 0)
            item.lastUsed = now.addSecs(-qint64(random() % 1000000));
        catalog.sessions.append(item);
        lines.append(item.title + QLatin1Char(' ') + *item.subtitle);
    }
    for (int i = 0; i < 30; ++i) {
        PaletteItem action;
        action.id = QStringLiteral("action:%1").arg(i);
        action.command = PaletteCommand::tool(action.id);
        action.title = QStringLiteral("Action numéro %1").arg(i);
        catalog.actions.append(action);
    }
    catalog.settings = paletteSettingsItems();
    return catalog;
}

double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[std::min<qsizetype>(values.size() - 1, qsizetype(p * values.size()))];
}

// Every word typed one character at a time, then deleted one at a time.
QStringList keystrokeTexts()
{
    QStringList texts;
    for (const char* word : {"web paris prod", "db-4", "root@cache", "bkp lyon", "zzq"}) {
        const QString w = QString::fromUtf8(word);
        for (int i = 1; i <= w.size(); ++i)
            texts.append(w.left(i));
        for (int i = w.size() - 1; i >= 0; --i)
            texts.append(w.left(i));
    }
    return texts;
}

double cpuMs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// One fzf run over the lines for a text, in milliseconds.
double fzfRun(const QString& fzf, const QByteArray& input, const QString& text)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(fzf, {QStringLiteral("--filter=") + text});
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60'000);
    return double(timer.nsecsElapsed()) / 1e6;
}

// Our keystrokes and fzf's runs over `size` sessions, taken in turns: a keystroke, then fzf on the
// same text (first round only: a run costs a hundred keystrokes).
void measure(int size, const QString& fzf)
{
    QStringList lines;
    const PaletteCatalog catalog = makeCatalog(size, lines);
    const QStringList texts = keystrokeTexts();
    const QByteArray input = lines.join(QLatin1Char('\n')).toUtf8() + '\n';

    QList<double> ours, theirs, oursCpu, allCpu;
    QList<std::pair<double, QString>> slowest;
    QElapsedTimer opening;
    opening.start();
    PaletteModel model(catalog);
    const double openingMs = double(opening.nsecsElapsed()) / 1e6;
    qsizetype rows = 0;
    for (int round = 0; round < 5; ++round) {
        for (const QString& text : texts) {
            QElapsedTimer timer;
            const double cpuStart = cpuMs(CLOCK_THREAD_CPUTIME_ID), allStart = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
            timer.start();
            model.setText(text);
            ours.append(double(timer.nsecsElapsed()) / 1e6);
            oursCpu.append(cpuMs(CLOCK_THREAD_CPUTIME_ID) - cpuStart);
            allCpu.append(cpuMs(CLOCK_PROCESS_CPUTIME_ID) - allStart);
            slowest.append({ours.back(), text});
            rows += model.rows().size();
            if (round == 0 && !fzf.isEmpty() && !text.trimmed().isEmpty())
                theirs.append(fzfRun(fzf, input, text));
        }
    }

    std::printf("palette keystroke over %d sessions, %lld keystrokes (rows seen %lld), palette opened in %.0f ms\n",
                size, static_cast<long long>(ours.size()), static_cast<long long>(rows), openingMs);
    std::printf("  palette      p50 %8.3f ms   p99 %8.3f ms\n", percentile(ours, 0.5), percentile(ours, 0.99));
    // The processor time of the same keystrokes: on a busy machine the wall time also holds the
    // time the thread waited for a core.
    std::printf("  palette CPU  p50 %8.3f ms   p99 %8.3f ms\n", percentile(oursCpu, 0.5), percentile(oursCpu, 0.99));
    // Long searches are shared with worker threads: the processor time of all threads.
    std::printf("  all threads  p50 %8.3f ms   p99 %8.3f ms\n", percentile(allCpu, 0.5), percentile(allCpu, 0.99));
    std::sort(slowest.begin(), slowest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::printf("  slowest keystrokes:");
    for (qsizetype i = 0; i < std::min<qsizetype>(6, slowest.size()); ++i)
        std::printf(" \"%s\" %.2f ms", qPrintable(slowest[i].second), slowest[i].first);
    std::printf("\n");
    if (!theirs.isEmpty())
        std::printf("  fzf --filter p50 %8.3f ms   p99 %8.3f ms\n", percentile(theirs, 0.5), percentile(theirs, 0.99));
    else
        std::printf("  fzf not found: no comparison\n");
    bench::Goal goal;
    goal.name = "palette_p99_" + std::to_string(size / 1000) + "k";
    goal.ours = percentile(ours, 0.99);
    goal.unit = "ms";
    if (!theirs.isEmpty()) {
        goal.peer = percentile(theirs, 0.99);
        goal.ratio = goal.ours / goal.peer;
    }
    goal.op = "<=";
    goal.target = 5;
    goal.onOurs = true;
    reportGoal(goal);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString fzf = QStandardPaths::findExecutable(QStringLiteral("fzf"));
    bench::reportLoad("before");
    for (int size : {10'000, 100'000})
        measure(size, fzf);
    bench::reportLoad("after");
    return 0;
}
