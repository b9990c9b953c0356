// The editor page of the settings: the associations in their order, a new association from a
// typed extension, the default opening choice with a cancelled or a confirmed picker, a rule whose
// application is gone, the size caption, and every option written through the settings.
#include "ui/editor/EditorSettingsView.h"

#include "editor/EditorPalette.h"
#include "model/AppSettings.h"
#include "support/Screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

using namespace kol;
using K = FileOpenChoice::Kind;

namespace {

// Returns the labels in the order sortedRules gives. The QMap itself sorts by whole key, which
// would put "ext:yml" before "name:makefile", so a list with makefile ahead of .yml can't come
// from the map's own order.
QStringList order(const QStringList& keys)
{
    QMap<QString, FileOpenChoice> rules;
    for (const QString& k : keys)
        rules.insert(k, FileOpenChoice::builtIn());
    QStringList out;
    for (const auto& [key, choice] : EditorSettingsView::sortedRules(rules))
        out << EditorSettingsView::typeLabel(key);
    return out;
}

// A settings page on screen over its own settings file in a temporary directory, with both prompts
// answered from fields. Member order matters: the view is declared last and so destroyed first,
// while the settings it was given and the directory still exist. The prompt lambdas capture this,
// so typed and picked can be changed between two calls.
struct Page {
    QTemporaryDir dir;
    AppSettings settings{dir.filePath("s.conf")};
    std::optional<QString> typed;
    // An empty value is what the picker returns when it is cancelled.
    std::optional<QString> picked;
    // Tells a picker that ran and was cancelled from one that was not opened; both leave the
    // settings untouched.
    int pickerRuns = 0;
    std::unique_ptr<EditorSettingsView> view;

    Page()
    {
        EditorSettingsView::Asks asks;
        asks.text = [this](const QString&, const QString&, const QString&) { return typed; };
        asks.chooseApplication = [this] {
            ++pickerRuns;
            return picked;
        };
        view = std::make_unique<EditorSettingsView>(settings, asks);
        view->resize(640, 1100);
        view->show();
        QApplication::processEvents();
    }
    // Finds the rows by their shared object name. The callers compare the result as a list, so it
    // checks the order of the rows as well as their texts.
    QStringList shownTypes() const
    {
        QStringList out;
        for (QLabel* l : view->findChildren<QLabel*>("associationType"))
            out << l->text();
        return out;
    }
};

} // namespace

TEST(EditorSettingsView, AssociationOrderAndKeys)
{
    // The leading dot does not count in the order: makefile sorts between .conf and .yml as if the
    // labels were conf, makefile and yml.
    EXPECT_EQ(order({"ext:yml", "name:makefile", "ext:conf"}), (QStringList{".conf", "makefile", ".yml"}));
    // "log" and ".log" are equal once the dot is set aside, so entries 1 and 2 are compared as a
    // set and their mutual order stays open.
    const QStringList logs = order({"ext:zz", "name:log", "ext:log", "ext:a"});
    EXPECT_EQ(logs.mid(0, 1), QStringList{".a"});
    EXPECT_EQ(QSet<QString>(logs.begin() + 1, logs.begin() + 3), (QSet<QString>{"log", ".log"}));
    // A key with neither the "ext:" nor the "name:" prefix is still listed, under its raw text.
    EXPECT_EQ(order({"ext:b", "ext:B", "other"}), (QStringList{".B", ".b", "other"})); // capitals first
    // Code points of the composed form: "e" and an accent sort as "é" (U+00E9), after "f".
    EXPECT_EQ(order({"ext:f", QString::fromUtf8("ext:e\u0301"), "ext:e"}),
              (QStringList{".e", ".f", QString::fromUtf8(".e\u0301")}));

    // Spaces and dots are stripped from both ends in whatever mix they come, and capitals are
    // lowered. ". tar.gz ." keeps its inner dot and gives ext:tar.gz, while "..  ." has nothing
    // left and gives no key.
    const std::pair<const char*, std::optional<QString>> answers[] = {
        {" .CONF ", QString("ext:conf")}, {". tar.gz .", QString("ext:tar.gz")}, {"..  .", std::nullopt},
        {"", std::nullopt}, {"Log", QString("ext:log")},
    };
    for (const auto& [answer, key] : answers)
        EXPECT_EQ(EditorSettingsView::associationKey(QString::fromUtf8(answer)), key) << answer;

    FileOpenPolicy policy;
    policy.rules.insert("ext:conf", FileOpenChoice::system());
    EXPECT_EQ(EditorSettingsView::withAssociation(policy, "conf"), std::nullopt); // the rule stays as it is
    // No desktop file exists at this path, so a new association does not copy the default and
    // falls back to the built-in editor. The system choice set next is usable and is copied as it
    // is.
    policy.defaultChoice = FileOpenChoice::app("/nulle/part/disparu.desktop");
    EXPECT_EQ(EditorSettingsView::withAssociation(policy, "log")->rules.value("ext:log"), FileOpenChoice::builtIn());
    policy.defaultChoice = FileOpenChoice::system();
    EXPECT_EQ(EditorSettingsView::withAssociation(policy, "log")->rules.value("ext:log"), FileOpenChoice::system());

    // The fraction is dropped, not rounded: 13.5 shows as 13.
    const std::pair<double, const char*> sizes[] = {{13.5, "Taille : 13 pt"}, {50, "Taille : 50 pt"}, {8, "Taille : 8 pt"}};
    for (const auto& [size, text] : sizes)
        EXPECT_EQ(EditorSettingsView::sizeCaption(size), QString::fromUtf8(text));
    // None of these values fits an int, and converting them directly would be undefined behaviour.
    // Just the prefix is checked, which leaves open the number shown after it.
    for (double odd : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300, -1e300})
        EXPECT_TRUE(EditorSettingsView::sizeCaption(odd).startsWith(QStringLiteral("Taille : ")));
    EXPECT_EQ(EditorSettingsView::previewSample().count(u'\n'), 5);
}

TEST(EditorSettingsView, DefaultChoiceAndAssociations)
{
    Page page;
    // The pointer is kept for the whole test and read again after the choice changes, so the page
    // has to update this label in place instead of replacing it.
    auto* caption = page.view->findChild<QLabel*>("editorSettingsOpenerCaption");
    EXPECT_TRUE(caption->text().startsWith(QStringLiteral("Pas encore choisi")));
    EXPECT_TRUE(page.view->findChild<QLabel*>("editorSettingsNoAssociation"));

    // "Une autre application…" with the picker cancelled: nothing written.
    page.view->setDefaultKind(K::app);
    EXPECT_EQ(page.pickerRuns, 1);
    EXPECT_FALSE(page.settings.fileOpen().hasChosen);
    // After a cancelled picker the box must not stay on the application entry, since the settings
    // hold no such choice.
    EXPECT_EQ(page.view->findChild<QComboBox*>("editorSettingsOpener")->currentIndex(), 0);

    page.view->setDefaultKind(K::system);
    EXPECT_EQ(page.settings.fileOpen().defaultChoice, FileOpenChoice::system());
    EXPECT_TRUE(page.settings.fileOpen().hasChosen);
    EXPECT_TRUE(caption->text().startsWith(QStringLiteral("Choix utilisé pour tous les fichiers.")));

    // The typed text goes through the same clean-up as associationKey, so " .YML " is stored as
    // ext:yml. The default is the system choice by now, and the new rule takes it over.
    page.typed = QStringLiteral(" .YML ");
    page.view->addAssociation();
    page.typed = QStringLiteral("conf");
    page.view->addAssociation();
    // This rule is written to the settings behind the page's back. The rows read below therefore
    // also show that the page follows changes it did not make itself.
    FileOpenPolicy policy = page.settings.fileOpen();
    policy.rules.insert("name:makefile", FileOpenChoice::app("/nulle/part/gedit.desktop"));
    page.settings.setFileOpen(policy);
    QApplication::processEvents();
    EXPECT_EQ(page.shownTypes(), (QStringList{".conf", "makefile", ".yml"}));
    EXPECT_EQ(page.settings.fileOpen().rules.value("ext:yml"), FileOpenChoice::system());
    QStringList titles;
    for (QPushButton* b : page.view->findChildren<QPushButton*>("associationChoice"))
        titles << b->text();
    // The button names the application after its desktop file, without the suffix, and marks it as
    // not found because the path does not exist.
    EXPECT_TRUE(titles.contains(QStringLiteral("gedit (introuvable)"))) << titles.join('|').toStdString();
    test::saveScreenshot(page.view.get(), "editor-settings-page");

    page.view->setRule("name:makefile", FileOpenChoice::builtIn());
    titles.clear();
    for (QPushButton* b : page.view->findChildren<QPushButton*>("associationChoice"))
        titles << b->text();
    EXPECT_FALSE(titles.join('|').contains(QStringLiteral("introuvable")));
    page.view->setRule("ext:conf", std::nullopt);
    // No events are processed between setRule and this read, so the old rows must already be out
    // of the view's children. A label merely passed to deleteLater would still be found here.
    EXPECT_EQ(page.shownTypes(), (QStringList{"makefile", ".yml"}));
    EXPECT_EQ(page.settings.fileOpen().defaultChoice, FileOpenChoice::system()); // rules alone changed
}

TEST(EditorSettingsView, OptionsAreWrittenFieldByField)
{
    Page page;
    page.view->findChild<QCheckBox*>("editorSettingsTrim")->click();
    page.view->findChild<QCheckBox*>("editorSettingsWordWrap")->click();
    page.view->findChild<QToolButton*>("editorSettingsSizeUp")->click();
    // Starts from the default options and changes three fields, so the comparison also fails if a
    // click altered some other option.
    EditorOptions expected;
    expected.trimTrailingWhitespaceOnSave = true;
    expected.wordWrap = true;
    expected.fontSize = 14;
    EXPECT_EQ(page.settings.editor(), expected);
    EditorOptions big = expected;
    // 50 is beyond what the size buttons reach. The caption shows the stored value as it is, but
    // one click down gives 40, not 49, because the button brings its result back into its own
    // range.
    big.fontSize = 50;
    page.settings.setEditor(big);
    QApplication::processEvents();
    EXPECT_EQ(page.view->findChild<QLabel*>("editorSettingsSize")->text(), QStringLiteral("Taille : 50 pt"));
    page.view->findChild<QToolButton*>("editorSettingsSizeDown")->click();
    EXPECT_EQ(page.settings.editor().fontSize, 40);
}

TEST(EditorSettingsView, ThePreviewFollowsTheAppearanceSwitchedLive)
{
    Page page;
    auto* preview = page.view->findChild<QTextEdit*>("editorSettingsPreview");
    ASSERT_TRUE(preview);
    // The colour most of the preview is drawn in: its background.
    auto background = [&] {
        // Lets the pending restyling run before the viewport is grabbed; otherwise the image could
        // still have the former colours.
        QApplication::processEvents();
        const QImage image = preview->viewport()->grab().toImage();
        // Counts pixels per colour with the alpha forced to opaque, so that equal colours share
        // one entry. Text covers few pixels and its smoothed edges spread over many shades, which
        // leaves the background with the highest count.
        std::map<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ++counts[image.pixel(x, y) | 0xFF000000u];
        return QColor(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first);
    };
    const EditorOptions options = page.settings.editor();
    // Dark may already be in force when the loop starts, so its first pass may switch nothing.
    // Going to light and back to dark covers both directions on a page that stays open.
    for (const InterfaceAppearance appearance : {InterfaceAppearance::dark, InterfaceAppearance::light, InterfaceAppearance::dark}) {
        const bool dark = appearance == InterfaceAppearance::dark;
        SCOPED_TRACE(dark ? "Sombre" : "Clair");
        AppSettings::applyAppearance(appearance);
        EXPECT_EQ(background().name(), kol::palette(options.theme, dark).background.name());
    }
    EXPECT_FALSE(kol::test::saveScreenshot(page.view.get(), "editor-settings-dark-live").isEmpty());
    // The appearance is set through a static call and not on this page's settings, so it would
    // outlast the test. Going back to system keeps later tests in the process from running in
    // dark.
    AppSettings::applyAppearance(InterfaceAppearance::system);
}
