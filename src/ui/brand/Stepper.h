#pragma once
// A number that the user steps with − and + beside its caption ("Taille : 13 pt"). The page that
// places it decides the caption, the bounds and what one step does; the stepper only shows the
// caption and greys out a button at its bound.

#include <QWidget>

class QLabel;
class QToolButton;

namespace kol {

class Stepper : public QWidget {
    Q_OBJECT
public:
    // `name` names the caption; the buttons are name + "Down" and name + "Up", the whole name + "Stepper".
    Stepper(const QString& name, const QString& accessibleName, QWidget* parent = nullptr);

    // The caption and whether each button can still step.
    void setState(const QString& caption, bool canStepDown, bool canStepUp);
    QString caption() const;
    QToolButton* downButton() const { return down_; }
    QToolButton* upButton() const { return up_; }

    // The next value within [minimum, maximum] for a step of `by` (+1 or −1); a value outside the
    // bounds steps to the nearest bound.
    static double stepped(double value, int by, double minimum, double maximum);


Q_SIGNALS:
    void stepDown();
    void stepUp();

private:
    QLabel* caption_ = nullptr;
    QToolButton* down_ = nullptr;
    QToolButton* up_ = nullptr;
};

} // namespace kol
