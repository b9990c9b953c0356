// What the user had survives the program's end however it comes: the real program, ended by
// losing its X display, writes the same sound files as "Quitter", and the next start finds them.
#include "model/Json.h"
#include "support/Wait.h"
#include "support/Xvfb.h"
#include "e2e/RunningApp.h"
#include "peers/CheckoutPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

ino_t inode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

nlohmann::json parsed(const QString& path)
{
    const QByteArray bytes = readAll(path);
    return nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

// The history's entries as command → lastUsed text.
std::map<std::string, std::string> historyDates(const QString& path)
{
    std::map<std::string, std::string> dates;
    const nlohmann::json root = parsed(path);
    if (!root.is_array())
        return dates;
    for (const nlohmann::json& entry : root)
        if (entry.is_object() && entry.contains("command") && entry.contains("lastUsed"))
            dates[entry["command"].get<std::string>()] = entry["lastUsed"].dump();
    return dates;
}

// The saved tabs as session name → lastUsed text.
std::map<std::string, std::string> tabDates(const QString& path)
{
    std::map<std::string, std::string> dates;
    const nlohmann::json root = parsed(path);
    if (!root.is_object() || !root.contains("tabs"))
        return dates;
    for (const nlohmann::json& tab : root["tabs"])
        if (tab.contains("session"))
            dates[tab["session"].value("name", "")] = tab["session"].value("lastUsed", nlohmann::json()).dump();
    return dates;
}

const char* const seededHistory = R"([
 {"after":{},"command":"df -h","count":3,"hosts":{"srv":3},"lastUsed":"2026-11-02T09:10:11Z"},
 {"after":{"df -h":1},"command":"uptime","count":2,"hosts":{"srv":2},"lastUsed":"2026-11-03T10:11:12Z"}
])";

} // namespace

TEST(AppEndData, ALostDisplayWritesValidDatesAndTheNextStartBringsTabsAndHistoryBack)
{
    QTemporaryDir root;
    const QString home = root.path();
    test::RunningApp::prepareHome(home);
    const QString data = home + "/.local/share/Kolvenmark";
    writeFile(home + "/.config/Kolvenmark/Kolvenmark.conf", "[General]\nrestoreTabs=true\n");
    writeFile(data + "/command-history.json", seededHistory);
    // A session tab (its ssh is refused at once: nothing listens on port 1) and a local terminal.
    writeFile(data + "/open-tabs.json", R"({"selected":0,"tabs":[
      {"session":{"id":"6B1F0C7E-2D4A-4F55-9C1E-0A3B5D7E9F10","name":"srv","type":"ssh","host":"127.0.0.1",
                  "port":1,"username":"nobody","lastUsed":"2026-11-04T11:12:13Z"},"stored":false},
      {}]})");
    const QString tabs = data + "/open-tabs.json";
    const QString history = data + "/command-history.json";
    const std::map<std::string, std::string> wantHistory = historyDates(history);
    ASSERT_EQ(wantHistory.size(), 2u);

    {
        test::Xvfb display;
        ASSERT_TRUE(display.start());
        test::RunningApp app;
        const ino_t seeded = inode(tabs);
        app.start(home, display.display);
        // The tabs are restored and saved again once the window is up: the file is replaced.
        ASSERT_TRUE(waitUntil([&] { return inode(tabs) != seeded && inode(tabs) != 0; }, 90000))
            << "the tabs were never saved again\n" << app.text();
        ::kill(int(display.process.processId()), SIGKILL);
        const std::optional<int> status = app.wait(60000);
        ASSERT_TRUE(status.has_value()) << "the program did not end\n" << app.text();
        EXPECT_EQ(*status, 1) << app.text();
    }

    // The quit work wrote every date as a date.
    EXPECT_EQ(historyDates(history), wantHistory) << readAll(history).toStdString();
    const std::map<std::string, std::string> savedTabs = tabDates(tabs);
    ASSERT_EQ(savedTabs.count("srv"), 1u) << readAll(tabs).toStdString();
    EXPECT_EQ(savedTabs.at("srv"), "\"2026-11-04T11:12:13Z\"") << readAll(tabs).toStdString();
    EXPECT_EQ(parsed(tabs)["tabs"].size(), 2u) << readAll(tabs).toStdString();

    // The next start reads both: the tabs come back (and are saved again as they were), nothing
    // is set aside as unreadable.
    {
        test::RunningApp app;
        const ino_t before = inode(tabs);
        app.start(home);
        ASSERT_TRUE(waitUntil([&] { return inode(tabs) != before && inode(tabs) != 0; }, 90000))
            << "the tabs were never saved again\n" << app.text();
        ::kill(app.pid(), SIGTERM);
        const std::optional<int> status = app.wait(60000);
        ASSERT_TRUE(status.has_value()) << "the program did not end\n" << app.text();
        EXPECT_EQ(*status, 0) << app.text();
    }
    EXPECT_EQ(parsed(tabs)["tabs"].size(), 2u) << readAll(tabs).toStdString();
    EXPECT_EQ(tabDates(tabs), savedTabs) << readAll(tabs).toStdString();
    EXPECT_EQ(historyDates(history), wantHistory) << readAll(history).toStdString();
    EXPECT_EQ(QDir(data).entryList({QStringLiteral("*illisible*")}, QDir::Files), QStringList());
}

// The unsaved text a run kept (its quit work, or its copy every few seconds before a kill) is
// offered by the real program at its next start, as a question over the window.
TEST(AppEndData, TheNextStartOffersTheUnsavedTextARunKept)
{
    QTemporaryDir root;
    const QString home = root.path();
    test::RunningApp::prepareHome(home);
    const QString shots = test::buildDir() + "/screenshots";
    QDir().mkpath(shots);
    // A first start, so that the welcome of a new account is behind.
    {
        test::RunningApp app;
        app.start(home, {}, {"KOLVENMARK_QUIT_AFTER_MS=5000"});
        const std::optional<int> status = app.wait(60000);
        ASSERT_TRUE(status.has_value()) << app.text();
        EXPECT_EQ(*status, 0) << app.text();
    }
    const QString copies = home + QString::fromUtf8("/.local/share/Kolvenmark/récupération");
    ASSERT_TRUE(QDir().mkpath(copies));
    const QString copy = copies + "/6B1F0C7E-2D4A-4F55-9C1E-0A3B5D7E9F11.json";
    writeFile(copy, R"({"fileName":"nginx.conf","path":"/etc/nginx/nginx.conf","host":"web-01",)"
                    R"("text":"worker_processes 4;\n","written":"2026-12-28T10:00:00Z"})");
    const QString shot = shots + "/kolvenmark-recovery-offer.png";
    const QString sheet = shots + "/kolvenmark-recovery-offer-sheet.png";
    QFile::remove(shot);
    QFile::remove(sheet);
    {
        test::RunningApp app;
        app.start(home, {}, {"KOLVENMARK_QUIT_AFTER_MS=6000", "KOLVENMARK_SCREENSHOT=" + shot.toStdString()});
        // The pictures are taken as the question waits; the session manager's quit then ends it.
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(shot); }, 60000)) << app.text();
        ::kill(app.pid(), SIGTERM);
        const std::optional<int> status = app.wait(60000);
        ASSERT_TRUE(status.has_value()) << app.text();
        EXPECT_EQ(*status, 0) << app.text();
    }
    EXPECT_TRUE(QFile::exists(shot));
    EXPECT_TRUE(QFile::exists(sheet)) << "no question was up";
    // Not answered (the program quit meanwhile): offered again next time.
    EXPECT_TRUE(QFile::exists(copy));
}
