// Which program opens a file of a remote browser: the rule keys, the risk of handing a file to the
// system, the choice of the policy and the names of choices.
#include "model/FileOpenPolicy.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using K = FileOpenChoice::Kind;

TEST(FileOpenPolicyRules, KeyOfAFileName)
{
    // The text after the last dot is the key, in lower case: "archive.tar.gz" gives "ext:gz".
    // Where nothing stands before a single leading dot, or nothing follows the last one, the whole
    // lower-cased name is the key, so ".bashrc" and "trailing." get "name:" rules.
    const std::pair<const char*, const char*> cases[] = {
        {"Notes.TXT", "ext:txt"},       {"archive.tar.gz", "ext:gz"},  {".bashrc", "name:.bashrc"},
        {"Makefile", "name:makefile"}, {"trailing.", "name:trailing."}, {"a.b.C", "ext:c"},
        {"", "name:"},
    };
    for (const auto& [name, key] : cases)
        EXPECT_EQ(FileOpenPolicy::key(QString::fromUtf8(name)), QString::fromUtf8(key)) << name;
}

TEST(FileOpenPolicyRules, RiskOfASystemOpen)
{
    // A name without an extension counts as risky, and the last extension decides, so "x.pdf.sh"
    // is judged by "sh". Dots and blanks around a name don't change the verdict: " .notes.TXT. "
    // is still judged as a text file. This differs from key(), which keeps the trailing dot of
    // "trailing.".
    const std::pair<const char*, bool> cases[] = {
        {"run.sh", true},        {"tool.py", true},    {"Setup.command", true}, {"image.dmg", true},
        {"README", true},        {".png", true},       {"..", true},            {"report.pdf", false},
        {"report.pdf.", false},  {"report.pdf ", false}, {" .notes.TXT. ", false}, {"a.tar.gz", false},
        {"photo.JPEG", false},   {"x.pdf.sh", true},
    };
    for (const auto& [name, risky] : cases)
        EXPECT_EQ(FileOpenPolicy::canRunCommands(QString::fromUtf8(name)), risky) << name;
    // Pins the size of the list, so that an extension cannot join or leave it unnoticed.
    EXPECT_EQ(FileOpenPolicy::safeExtensions().size(), 61);
}

TEST(FileOpenPolicyRules, ChoiceFollowsRulesThenDefault)
{
    // Must outlive the checks below: the folder and the desktop file in it are deleted with this
    // object, and the application choice would then no longer be usable.
    QTemporaryDir dir;
    const QString present = dir.filePath("gedit.desktop");
    QFile f(present);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Desktop Entry]\nType=Application\nName=Gedit\nName[fr]=Éditeur de texte\nExec=gedit %U\n");
    // Closing flushes the buffered text, so that it is on disk before the file is read through its
    // path.
    f.close();
    // Never created, so a choice pointing to it stands for an application that has been removed.
    const QString gone = dir.filePath("gone.desktop");
    const FileOpenChoice app = FileOpenChoice::app(present), lost = FileOpenChoice::app(gone);

    struct Case {
        const char* what;
        bool hasChosen;
        FileOpenChoice defaultChoice;
        std::optional<FileOpenChoice> rule; // under ext:log
        const char* file;
        // Empty means that no choice can be made and the user has to be asked.
        std::optional<FileOpenChoice> expected;
    };
    // A usable rule wins whether or not a default was chosen. Without one, the default counts only
    // once hasChosen is set: the lost rule with the default system() gives nothing when hasChosen
    // is false, and system() when it is true. A chosen default that is itself lost falls back to
    // the built-in editor.
    const Case cases[] = {
        {"not chosen, no rule: ask", false, FileOpenChoice::builtIn(), std::nullopt, "a.log", std::nullopt},
        {"not chosen, usable rule", false, FileOpenChoice::builtIn(), FileOpenChoice::system(), "a.log", FileOpenChoice::system()},
        {"not chosen, rule of another kind", false, FileOpenChoice::builtIn(), FileOpenChoice::system(), "a.txt", std::nullopt},
        {"not chosen, lost application rule: ask", false, FileOpenChoice::system(), lost, "a.log", std::nullopt},
        {"chosen, lost application rule: default", true, FileOpenChoice::system(), lost, "a.log", FileOpenChoice::system()},
        {"chosen, application default", true, app, std::nullopt, "b.conf", app},
        {"chosen, lost default: built-in", true, lost, std::nullopt, "b.conf", FileOpenChoice::builtIn()},
        {"rule key is case-blind", true, FileOpenChoice::builtIn(), app, "SYSLOG.LOG", app},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that no rule carries over to the next.
        FileOpenPolicy policy;
        policy.hasChosen = c.hasChosen;
        policy.defaultChoice = c.defaultChoice;
        if (c.rule)
            policy.rules.insert(QStringLiteral("ext:log"), *c.rule);
        EXPECT_EQ(policy.choice(QString::fromUtf8(c.file)), c.expected);
    }

    EXPECT_EQ(FileOpenChoice::builtIn().label(), QString::fromUtf8("Éditeur de Kolvenmark"));
    EXPECT_EQ(FileOpenChoice::system().label(), QString::fromUtf8("Application par défaut du système"));
    // The label is the file's Name[fr] entry, not its plain Name, "Gedit".
    EXPECT_EQ(app.label(), QString::fromUtf8("Éditeur de texte"));
    // With no file to read a name from, the label is the file name without ".desktop".
    EXPECT_EQ(lost.label(), QStringLiteral("gone"));
    EXPECT_EQ((FileOpenChoice{K::app, std::nullopt}).label(), QStringLiteral("Application"));
    EXPECT_TRUE(app.isUsable());
    EXPECT_FALSE(lost.isUsable());
    EXPECT_FALSE((FileOpenChoice{K::app, std::nullopt}).isUsable());
}
