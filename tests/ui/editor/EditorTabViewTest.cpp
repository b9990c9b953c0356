// The editor tab over a document whose file access the test answers: the texts it shows, the
// states of its buttons, the failure page, go to line, the line-ending and language menus, and a
// screenshot of each state (loading, forceable failure, ready with banner and status bar).
#include "ui/editor/EditorTabView.h"
#include "ui/editor/EditorLineView.h"

#include "files/SFTPError.h"
#include "support/Screenshot.h"
#include "support/Wait.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kol;
using Kind = EditorDocument::LoadState::Kind;

namespace {

// Answers the document's prompts from a field and records what was asked.
struct Questions : EditorQuestions {
    std::optional<QString> answer;
    QStringList prompts;
    // -1 is not a valid index, so no button counts as chosen.
    int ask(const QString&, const QString&, const QStringList&, int) override { return -1; }
    std::optional<QString> text(const QString& title, const QString& message, const QString& defaultValue) override
    {
        // Each prompt adds three entries: title, message, default value. After a clear, indexes 0,
        // 1 and 2 therefore belong to the next prompt.
        prompts << title << message << defaultValue;
        return answer;
    }
};

// An editor tab whose reads and writes stay pending until the test calls the stored callback,
// which lets it look at the loading and saving states for as long as it needs. The view is
// declared after the document it refers to, and the document after the questions and callback
// lists it uses, so destruction runs in the order they depend on each other.
struct Tab {
    QList<EditorFileIO::ReadDone> reads;
    QList<EditorFileIO::WriteDone> writes;
    Questions questions;
    std::unique_ptr<EditorDocument> document;
    std::unique_ptr<EditorTabView> view;

    explicit Tab(const QString& host = QStringLiteral("web-01"))
    {
        EditorFileIO io;
        io.read = [this](std::optional<uint64_t>, EditorFileIO::ReadDone done) { reads << done; };
        io.write = [this](const QByteArray&, EditorFileIO::WriteDone done) { writes << done; };
        // The date request is answered within the call, with no date, so there is no callback for
        // a test to release.
        io.modified = [](EditorFileIO::DateDone done) { done(std::nullopt); };
        // An empty host goes with no identifier; any other host gets a fresh one for each tab.
        document = std::make_unique<EditorDocument>("nginx.conf", "/etc/nginx/nginx.conf", host,
                                                    host.isEmpty() ? std::nullopt : std::optional(QUuid::createUuid()),
                                                    io, nullptr, &questions);
        view = std::make_unique<EditorTabView>(*document);
        view->resize(760, 420);
        view->show();
        // The load starts once the view is on screen, and its read is not answered here. When the
        // constructor returns, the tab is on its loading page and reads holds the pending
        // callback.
        document->load(false);
        QApplication::processEvents();
    }
    // Completes the latest read with these bytes. It waits for the ready state because the
    // callback may return before the text is in place, then lets the widgets catch up. A read must
    // be pending, as last() needs a non-empty list.
    void answer(const QByteArray& data)
    {
        reads.last()(EditorFileIO::ReadResult{data, std::nullopt}, nullptr);
        EXPECT_TRUE(test::waitUntil([this] { return document->loadState().kind == Kind::ready; }));
        QApplication::processEvents();
    }
    // Gives null for an unknown name. The helpers below use the result directly, so they need a
    // widget that exists.
    template <typename T>
    T* find(const char* name) const
    {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    QString label(const char* name) const { return find<QLabel>(name)->text(); }
    // isVisible also depends on the ancestors: a widget on a page that is not the current one
    // counts as not shown, and the view itself has to be shown first.
    bool shown(const char* name) const { return find<QWidget>(name)->isVisible(); }
    bool enabled(const char* name) const { return find<QWidget>(name)->isEnabled(); }
    // Null as long as the view has no text widget of that name, hence the assertion before its
    // first use.
    EditorLineView* text() const { return view->findChild<EditorLineView*>(QStringLiteral("editorText")); }
};

// Five lines that each end in a line feed, which the editor counts as six, the last one empty. It
// is pure ASCII, so a byte offset in it is also a position in the text.
const char* sample = "server {\n    listen 443 ssl;\n    server_name exemple.fr;\n    root /srv/www;\n}\n";

} // namespace

TEST(EditorTabView, Texts)
{
    EXPECT_EQ(EditorTabView::location("/etc/hosts", ""), QStringLiteral("/etc/hosts"));
    EXPECT_EQ(EditorTabView::location("/etc/hosts", "web-01"), QStringLiteral("web-01 - /etc/hosts"));
    // Zero takes the singular, as French does, and thousands are not grouped.
    const std::pair<qint64, const char*> counts[] = {{0, "0 ligne"}, {1, "1 ligne"}, {2, "2 lignes"}, {1000, "1000 lignes"}};
    for (const auto& [n, text] : counts)
        EXPECT_EQ(EditorTabView::lineCount(n), QString::fromUtf8(text));
    EXPECT_EQ(EditorTabView::position(12, 3), QStringLiteral("Ligne 12, colonne 3"));
    const QDateTime at(QDate(2026, 12, 17), QTime(14, 5));
    // An unsaved change takes precedence over the date of the last save, which is given here too.
    EXPECT_EQ(EditorTabView::saveState(true, at), QString::fromUtf8("Modifié"));
    // The expected time is formatted with the default locale, so the check does not depend on the
    // machine's time format.
    EXPECT_EQ(EditorTabView::saveState(false, at), QString::fromUtf8("Enregistré à ") + QLocale().toString(QTime(14, 5), QLocale::ShortFormat));
    EXPECT_EQ(EditorTabView::saveState(false, std::nullopt), QString());
    EXPECT_EQ(EditorTabView::wrapHelp(true), QStringLiteral("Retour à la ligne : actif"));
    EXPECT_EQ(EditorTabView::wrapHelp(false), QString::fromUtf8("Retour à la ligne : désactivé"));
    // Check marks: the automatic entry alone while detecting, the chosen language alone after.
    struct Case {
        std::optional<QString> override;
        const char* id;
        bool automatic, nginx, shell;
    };
    const Case marks[] = {{std::nullopt, "nginx", true, false, false}, {QString("nginx"), "nginx", false, true, false},
                          {QString("shell"), "shell", false, false, true}};
    for (const Case& c : marks) {
        EXPECT_EQ(EditorTabView::automaticChecked(c.override), c.automatic);
        // In the first case the detected language is nginx, yet its entry stays unmarked: a
        // matching id does not count without an explicit choice.
        EXPECT_EQ(EditorTabView::languageChecked(c.override, c.id, "nginx"), c.nginx);
        EXPECT_EQ(EditorTabView::languageChecked(c.override, c.id, "shell"), c.shell);
    }
    EXPECT_TRUE(EditorTabView::saveEnabled(true, false));
    EXPECT_FALSE(EditorTabView::saveEnabled(true, true));
    EXPECT_FALSE(EditorTabView::saveEnabled(false, false));
}

TEST(EditorTabView, LoadingThenForceableFailure)
{
    Tab tab;
    EXPECT_EQ(tab.label("editorLoadingText"), QString::fromUtf8("Ouverture de « nginx.conf »…"));
    EXPECT_FALSE(tab.enabled("editorFind"));
    EXPECT_FALSE(tab.enabled("editorWrap"));
    EXPECT_TRUE(tab.enabled("editorReload"));
    EXPECT_EQ(tab.label("editorLocation"), QStringLiteral("web-01 - /etc/nginx/nginx.conf"));
    test::saveScreenshot(tab.view.get(), "editor-tab-loading");

    // A file that is too large can still be opened on request, so the page offers both Retry and
    // Force. The lost connection further down cannot be forced, and Force disappears.
    tab.reads.last()(std::nullopt, std::make_exception_ptr(RemoteFileError::tooLarge(150'000'000, 104857600)));
    QApplication::processEvents();
    EXPECT_TRUE(tab.label("editorFailure").startsWith(QString::fromUtf8("Ce fichier est très volumineux (")));
    EXPECT_TRUE(tab.shown("editorRetry"));
    EXPECT_TRUE(tab.shown("editorForce"));
    EXPECT_FALSE(tab.shown("editorExternal")); // no other application for this document
    test::saveScreenshot(tab.view.get(), "editor-tab-failed-forceable");

    tab.document->openExternally = [] {};
    tab.reads.last()(std::nullopt, std::make_exception_ptr(RemoteFileError::notAFile())); // late: ignored
    // Force starts a read of its own, hence the second callback. A click on a disabled button does
    // nothing, so reaching two reads also shows that the late answer left the failure page as it
    // was.
    tab.find<QPushButton>("editorForce")->click();
    EXPECT_EQ(tab.reads.size(), 2);
    tab.reads.last()(std::nullopt, std::make_exception_ptr(RemoteFileError::notConnected()));
    QApplication::processEvents();
    EXPECT_FALSE(tab.shown("editorForce"));
    EXPECT_TRUE(tab.shown("editorExternal"));
}

TEST(EditorTabView, ReadyEditSaveAndBanner)
{
    Tab tab;
    tab.answer(sample);
    EXPECT_FALSE(tab.enabled("editorSave"));
    EXPECT_FALSE(tab.shown("editorModifiedDot"));
    EXPECT_FALSE(tab.shown("editorSaveState"));
    EXPECT_EQ(tab.label("editorPosition"), QStringLiteral("Ligne 1, colonne 1"));
    EXPECT_EQ(tab.label("editorLineCount"), QStringLiteral("6 lignes"));
    // The language comes from detection, as nothing was chosen, and the expected name is taken
    // from EditorSyntax instead of being written out here.
    EXPECT_EQ(tab.find<QToolButton>("editorLanguage")->text(), EditorSyntax::name("nginx"));
    EXPECT_EQ(tab.label("editorEncoding"), QStringLiteral("UTF-8"));
    EXPECT_EQ(tab.find<QToolButton>("editorSave")->toolTip(), QStringLiteral("Enregistrer (Ctrl+S)"));
    EXPECT_EQ(tab.find<QToolButton>("editorFind")->toolTip(), QStringLiteral("Rechercher (Ctrl+F) - remplacer : Ctrl+Alt+F"));
    ASSERT_TRUE(tab.text());

    tab.text()->setCaret(QByteArray(sample).indexOf("listen"));
    tab.text()->insertText(QStringLiteral("# "));
    QApplication::processEvents();
    EXPECT_EQ(tab.label("editorPosition"), QStringLiteral("Ligne 2, colonne 7"));
    EXPECT_TRUE(tab.enabled("editorSave"));
    EXPECT_TRUE(tab.shown("editorModifiedDot"));
    EXPECT_EQ(tab.label("editorSaveState"), QString::fromUtf8("Modifié"));

    tab.find<QToolButton>("editorSave")->click();
    QApplication::processEvents();
    // The write has not been answered, so the tab stays in its saving state. Save and Reload are
    // off meanwhile, while Find remains usable.
    EXPECT_TRUE(tab.shown("editorSaving"));
    EXPECT_FALSE(tab.enabled("editorSave"));
    EXPECT_FALSE(tab.enabled("editorReload"));
    EXPECT_TRUE(tab.enabled("editorFind"));
    // A failed write must leave the text modified and Save enabled. The second save below depends
    // on it: a click on a disabled button would add no new write to answer.
    tab.writes.last()(std::nullopt, std::make_exception_ptr(RemoteFileError::notConnected()));
    QApplication::processEvents();
    EXPECT_TRUE(tab.shown("editorBanner"));
    EXPECT_TRUE(tab.label("editorBannerText").startsWith(QStringLiteral("Enregistrement impossible : ")));
    QTest::qWait(200); // the colours of the edited line follow 0.12 s after the edit
    test::saveScreenshot(tab.view.get(), "editor-tab-ready-banner");
    tab.find<QToolButton>("editorBannerClose")->click();
    QApplication::processEvents();
    EXPECT_FALSE(tab.shown("editorBanner"));

    tab.find<QToolButton>("editorSave")->click();
    // A null exception pointer means success, and the saved state appears even though no value
    // comes with it.
    tab.writes.last()(std::nullopt, nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(tab.label("editorSaveState").startsWith(QString::fromUtf8("Enregistré à ")));
    EXPECT_FALSE(tab.shown("editorModifiedDot"));
}

TEST(EditorTabView, GoToLine)
{
    // The braces matter: with parentheses this line would declare a function. The empty host
    // leaves the path alone in the location.
    Tab tab{QString()};
    EXPECT_EQ(tab.label("editorLocation"), QStringLiteral("/etc/nginx/nginx.conf"));
    tab.answer(sample); // 6 lines, the last one empty
    const std::pair<const char*, qint64> cases[] = {{"0", 1}, {"-5", 1}, {"99999999999999999999", 6}, {"99", 6},
                                                    {"3", 3}, {"+2", 2}, {"7a", 2}, {"abc", 2}};
    for (const auto& [answer, line] : cases) {
        SCOPED_TRACE(answer);
        tab.questions.answer = QString::fromLatin1(answer);
        // Without this, index 1 would still be the message of the first round.
        tab.questions.prompts.clear();
        tab.document->goToLine();
        EXPECT_EQ(tab.document->cursor().line, line);
        EXPECT_EQ(tab.document->cursor().column, 1);
        EXPECT_EQ(tab.questions.prompts.value(1), QString::fromUtf8("Numéro de ligne (1 à 6) :"));
    }
    EXPECT_EQ(tab.questions.prompts.value(0), QString::fromUtf8("Aller à la ligne"));
    EXPECT_EQ(tab.questions.prompts.value(2), QStringLiteral("2")); // the current line
    // The prompt trims its answer; the rule gets " 7 " only from elsewhere and trims it too.
    EXPECT_EQ(EditorDocument::lineForAnswer(QStringLiteral(" 7 "), 10), std::optional<qint64>(7));
    EXPECT_EQ(EditorDocument::lineForAnswer(QString(), 10), std::nullopt);
    // Spaces are trimmed at the ends but not accepted inside, so this is neither 7 nor 78.
    EXPECT_EQ(EditorDocument::lineForAnswer(QStringLiteral("7 8"), 10), std::nullopt);
}

TEST(EditorTabView, LineEndingAndLanguageMenus)
{
    Tab tab;
    tab.answer(sample);
    auto* ending = tab.find<QToolButton>("editorLineEnding");
    EXPECT_EQ(ending->text(), QStringLiteral("LF"));
    QMenu* menu = ending->menu();
    // The marks are refreshed when the menu is about to show. Emitting the signal by hand triggers
    // that without opening a popup.
    Q_EMIT menu->aboutToShow();
    QStringList labels, checked;
    for (QAction* a : menu->actions()) {
        labels << a->text();
        // The current entry is marked by an icon, not by the action's checked state.
        if (!a->icon().isNull())
            checked << a->text();
    }
    EXPECT_EQ(labels, (QStringList{"LF (Unix)", "CRLF (Windows)", "CR (ancien Mac)"}));
    EXPECT_EQ(checked, QStringList{"LF (Unix)"});
    menu->actions()[0]->trigger(); // the current one: nothing changes
    EXPECT_FALSE(tab.document->isModified());
    menu->actions()[1]->trigger();
    QApplication::processEvents();
    EXPECT_EQ(ending->text(), QStringLiteral("CRLF"));
    // Changing the line ending counts as a modification although no character was typed.
    EXPECT_TRUE(tab.document->isModified());

    QMenu* languages = tab.find<QToolButton>("editorLanguage")->menu();
    // Emits the signal on each call, so the marks are read afresh after a language is chosen.
    auto checkedLanguages = [languages] {
        Q_EMIT languages->aboutToShow();
        QStringList names;
        for (QAction* a : languages->actions())
            if (!a->icon().isNull())
                names << a->objectName();
        return names;
    };
    EXPECT_EQ(checkedLanguages(), QStringList{"languageAutomatic"});
    // Looks the entry up by object name, so neither its position nor its displayed name matters.
    // If it were absent nothing would be triggered, and the next check would fail.
    for (QAction* a : languages->actions())
        if (a->objectName() == u"language_nginx")
            a->trigger();
    EXPECT_EQ(checkedLanguages(), QStringList{"language_nginx"});
    EXPECT_EQ(tab.document->languageOverride(), QStringLiteral("nginx"));

    // Wrapping follows the options until the button is used, then the document's own choice.
    auto* wrap = tab.find<QToolButton>("editorWrap");
    EXPECT_FALSE(wrap->isChecked());
    EXPECT_EQ(wrap->toolTip(), QString::fromUtf8("Retour à la ligne : désactivé"));
    wrap->click();
    QApplication::processEvents();
    EXPECT_TRUE(wrap->isChecked());
    EXPECT_EQ(wrap->toolTip(), QStringLiteral("Retour à la ligne : actif"));
    EXPECT_TRUE(tab.text()->wraps());
    wrap->click();
    QApplication::processEvents();
    EXPECT_FALSE(wrap->isChecked());
    // The second click stores an explicit false. It does not go back to having no choice, which
    // would follow the options again.
    EXPECT_EQ(tab.document->wrapOverride(), std::optional(false));
}
