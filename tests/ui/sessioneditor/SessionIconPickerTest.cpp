// The icon row of the session editor and its catalogue, driven with the mouse.
#include "model/SessionIcon.h"
#include "ui/sessioneditor/SessionIconPicker.h"

#include "support/Screenshot.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Finds a cell by the "symbol" property it carries, since every cell shares the object name
// "iconCell". The result is null when no cell has that symbol, and the tests click it unchecked,
// so pass a symbol the catalogue holds.
QToolButton* cell(SessionIconPicker& picker, const QString& symbol)
{
    for (QToolButton* b : picker.catalogue()->findChildren<QToolButton*>(QStringLiteral("iconCell")))
        if (b->property("symbol").toString() == symbol)
            return b;
    return nullptr;
}

// Compares the tint as text: the swatch's "tint" property has to be spelled as toString(tint)
// spells it, "purple" for SessionTint::purple.
QToolButton* swatch(SessionIconPicker& picker, SessionTint tint)
{
    for (QToolButton* b : picker.catalogue()->findChildren<QToolButton*>(QStringLiteral("tintSwatch")))
        if (b->property("tint").toString() == toString(tint))
            return b;
    return nullptr;
}

// Serves both kinds of button. One with a "symbol" property is listed by it, any other by its
// "tint"; isValid() tells a property that was never set from one that is merely empty.
QStringList selected(SessionIconPicker& picker, const char* name)
{
    QStringList out;
    for (QToolButton* b : picker.catalogue()->findChildren<QToolButton*>(QString::fromLatin1(name)))
        if (b->property("selected").toBool())
            out << (b->property("symbol").isValid() ? b->property("symbol").toString() : b->property("tint").toString());
    return out;
}

} // namespace

TEST(SessionIconPicker, CatalogueChoicesAndDefault)
{
    // The clicks below are checked by reading this object, so the picker works on the caller's
    // session. Declared first, it also outlives the picker.
    Session session;
    session.type = SessionType::rdp;
    SessionIconPicker picker(session);
    picker.show();
    auto* reset = picker.findChild<QPushButton*>("iconDefault");
    // isVisibleTo() asks whether the button would show whenever the picker does, so the check
    // doesn't depend on the window being on screen.
    EXPECT_FALSE(reset->isVisibleTo(&picker)) << "nothing chosen";

    QTest::mouseClick(picker.findChild<QPushButton*>("iconChoose"), Qt::LeftButton);
    QFrame* catalogue = picker.catalogue();
    EXPECT_TRUE(catalogue->isVisible());
    EXPECT_EQ(catalogue->width(), 330);
    EXPECT_EQ(catalogue->findChildren<QToolButton*>("iconCell").size(), SessionIcon::all().size());
    // The line above only ties the cells to the list. This one pins the length of the list, so
    // adding or removing an icon means changing the number here.
    EXPECT_EQ(SessionIcon::all().size(), 52);
    EXPECT_EQ(catalogue->findChildren<QToolButton*>("tintSwatch").size(), 9);
    EXPECT_TRUE(selected(picker, "iconCell").isEmpty());
    EXPECT_TRUE(selected(picker, "tintSwatch").isEmpty()) << "the type's colour matches no swatch";
    test::saveScreenshot(catalogue, QStringLiteral("session-icon-catalogue"));

    // A tint alone makes "Par défaut" appear; the popup stays open for more choices.
    int edits = 0;
    // Connected after the catalogue was opened, so the count covers just the two choices below:
    // one for the tint and one for the icon.
    QObject::connect(&picker, &SessionIconPicker::edited, [&] { ++edits; });
    QTest::mouseClick(swatch(picker, SessionTint::purple), Qt::LeftButton);
    EXPECT_EQ(session.iconTint, SessionTint::purple);
    EXPECT_FALSE(session.icon);
    EXPECT_TRUE(reset->isVisibleTo(&picker));
    EXPECT_EQ(selected(picker, "tintSwatch"), QStringList{"purple"});
    QTest::mouseClick(cell(picker, "server.rack"), Qt::LeftButton);
    EXPECT_EQ(session.icon, QStringLiteral("server.rack"));
    EXPECT_EQ(selected(picker, "iconCell"), QStringList{"server.rack"});
    EXPECT_EQ(session.symbol(), QStringLiteral("server.rack"));
    EXPECT_EQ(edits, 2);
    test::saveScreenshot(catalogue, QStringLiteral("session-icon-catalogue-chosen"));
    catalogue->hide();

    // A single click clears icon and tint together, and with nothing chosen the button hides
    // itself again.
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_FALSE(session.icon);
    EXPECT_FALSE(session.iconTint);
    EXPECT_FALSE(reset->isVisibleTo(&picker));
}

TEST(SessionIconPicker, AnIconOutsideTheCatalogue)
{
    Session session;
    // An unknown symbol stays in session.icon while symbol() falls back to the type's. The default
    // button goes by whether an icon is set, not whether the catalogue knows it, which leaves the
    // user a way to remove it.
    session.icon = QStringLiteral("written.by.another.version");
    SessionIconPicker picker(session);
    picker.show();
    EXPECT_EQ(session.symbol(), symbol(SessionType::ssh)) << "the type's symbol is drawn";
    EXPECT_TRUE(picker.findChild<QPushButton*>("iconDefault")->isVisibleTo(&picker)) << "the icon is set";
    EXPECT_TRUE(selected(picker, "iconCell").isEmpty());
    QTest::mouseClick(picker.findChild<QPushButton*>("iconDefault"), Qt::LeftButton);
    EXPECT_FALSE(session.icon);
}
