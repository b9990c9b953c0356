#pragma once
// What the welcome shows and how the user moves through it, apart from the widgets: the three
// feature pages, the first choices, and the step rule of the navigation row.

#include <QColor>
#include <QCoreApplication>
#include <QList>
#include <QString>

namespace kol {

struct IntroPage {
    enum class Effect { bounce, flip };
    struct Item {
        QString symbol;
        QString title;
        QString text;
        bool operator==(const Item&) const = default;
    };
    QString symbol;
    Effect effect = Effect::bounce;
    QColor tint;
    QString title;
    QString subtitle;
    QList<Item> items;
    bool operator==(const IntroPage&) const = default;
};

// The welcome's pages: 0 thanks, 1..3 the feature pages, 4 the first choices.
class WelcomeSteps {
    Q_DECLARE_TR_FUNCTIONS(WelcomeSteps)
public:
    // The feature pages, texts translated when first asked for.
    static const QList<IntroPage>& pages();
    static int featureCount() { return 3; }
    static int choicesStep() { return featureCount() + 1; }

    enum class Control { skip, back, next };

    int step() const { return step_; }
    // The direction of the last change: true when the new page came after the old one.
    bool forward() const { return forward_; }
    bool onChoices() const { return step_ > featureCount(); }
    // The navigation row: on every page but the choices.
    bool showsNavigation() const { return !onChoices(); }
    bool showsBack() const { return showsNavigation() && step_ >= 1; }
    // "Continuer" on the last feature page, "Suivant" before.
    QString forwardTitle() const;
    // Moves as the control says; false when it does nothing here (no such control on this page).
    bool go(Control control);

private:
    int step_ = 0;
    bool forward_ = true;
};

} // namespace kol
