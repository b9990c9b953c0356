#pragma once
// The (i) buttons of team sharing: TeamHelpBubble opens lines of explanation given by its host,
// optionally ending with "En savoir plus"; TeamInfoButton explains how the team vault works.

#include "ui/brand/InfoMark.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <utility>

namespace kol {

class TeamHelpBubble : public PopoverButton {
    Q_OBJECT
public:
    // `lines` are (symbol, text) pairs, shown in order; `label` names the button for assistive tools.
    TeamHelpBubble(const QString& label, const QList<std::pair<QString, QString>>& lines, bool learnMore,
                   QWidget* parent = nullptr);

    // The page on team sharing for the first interface language: the English one when it begins
    // with "en", else the French one (both build settings; empty: no link).
    // The build setting's page when one is set, else the page shipped beside the program
    // (share/kolvenmark/docs); empty when neither is there.
    static QUrl learnMoreURL(const QString& firstLanguage);
    // Where the shipped pages are looked for: beside the program unless a test points elsewhere.
    static QString& pagesFolder();
    static bool prefersEnglish(const QString& firstLanguage) { return firstLanguage.startsWith(QLatin1String("en")); }
    static QString firstLanguage();
};

class TeamInfoButton : public TeamHelpBubble {
    Q_OBJECT
public:
    explicit TeamInfoButton(QWidget* parent = nullptr);
};

} // namespace kol
