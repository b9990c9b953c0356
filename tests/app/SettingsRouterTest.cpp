// The settings router: where a fresh one starts, the order in which opening a credits page writes
// page, tab and the window request (an open window must see the page before it switches tab), and
// the identities of the credits pages.
#include "app/SettingsRouter.h"

#include <gtest/gtest.h>

using namespace kol;

TEST(SettingsRouter, OpensOnTheGeneralTabAndTheAboutPage)
{
    SettingsRouter router;
    EXPECT_EQ(router.tab(), SettingsRouter::general);
    EXPECT_EQ(router.creditsPage(), LegalPage::about);
    EXPECT_EQ(SettingsRouter::pageOrder(), (QList<int>{4, 1, 0, 2, 3, 6, 5}));
}

TEST(SettingsRouter, ACreditsPageIsSetBeforeItsTabThenTheWindowIsAskedFor)
{
    SettingsRouter router;
    QStringList seen;
    QObject::connect(&router, &SettingsRouter::creditsPageChanged, [&](LegalPage page) {
        seen << "page:" + toString(page) + " tab:" + QString::number(router.tab());
    });
    QObject::connect(&router, &SettingsRouter::tabChanged, [&](int tab) {
        seen << "tab:" + QString::number(tab) + " page:" + toString(router.creditsPage());
    });
    QObject::connect(&router, &SettingsRouter::windowRequested, [&] { seen << "window"; });

    router.open(LegalPage::security);
    EXPECT_EQ(seen, (QStringList{"page:security tab:4", "tab:5 page:security", "window"}));
    // Already there: only the window is asked for again.
    seen.clear();
    router.open(LegalPage::security);
    EXPECT_EQ(seen, QStringList{"window"});
    seen.clear();
    router.open(SettingsRouter::terminal);
    EXPECT_EQ(seen, (QStringList{"tab:1 page:security", "window"}));
}

TEST(SettingsRouter, CreditsPagesAreNamedExactly)
{
    const QList<std::pair<const char*, std::optional<LegalPage>>> cases = {
        {"about", LegalPage::about},       {"license", LegalPage::license}, {"security", LegalPage::security},
        {"credits", LegalPage::credits},   {"About", std::nullopt},         {"licence", std::nullopt},
        {"components", std::nullopt},      {"", std::nullopt},              {"Credits", std::nullopt},
    };
    for (const auto& [raw, page] : cases)
        EXPECT_EQ(fromString<LegalPage>(QString::fromLatin1(raw)), page) << raw;
    QStringList titles;
    for (LegalPage page : allCases<LegalPage>())
        titles << shortTitle(page);
    EXPECT_EQ(titles, (QStringList{"À propos", "Licence", "Sécurité", "Composants"}));
}
