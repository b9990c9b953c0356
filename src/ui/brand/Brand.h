#pragma once
// The application's small identity kit: the facts about the running build that views show, the
// brand colours, and the logo's geometry (drawn in code, able to appear progressively).

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

class QFrame;
class QPalette;
class QWidget;

class QBoxLayout;
class QDialog;

namespace kol {

namespace AppInfo {
// The application's version ("0.1" when none is set), and its release stage, "bêta".
QString version();
QString stage();
// "s" when a French noun takes the plural for `count` (count > 1), else "". With another first
// localization the plural is every count but 1. An empty list follows the French rule.
QString pluralS(qint64 count, const QStringList& localizations);
// For the application's own localizations (French only).
QString pluralS(qint64 count);
} // namespace AppInfo

namespace Brand {
// The highlight colour: #2F8A72 on light backgrounds, #5FB89C on dark ones.
QColor accent(bool dark);
// Dark when the palette's window colour is dark (the desktop's colour scheme shows through it).
bool isDark(const QPalette& palette);
QColor accent(const QPalette& palette);
inline QColor deep() { return QColor(15, 43, 38); }
inline QColor deeper() { return QColor(8, 28, 24); }
inline QColor leafLight() { return QColor(194, 222, 207); }
inline QColor leaf() { return QColor(156, 200, 179); }
inline QColor leafDark() { return QColor(111, 165, 145); }
inline QColor stem() { return QColor(217, 166, 140); }
// The one-pixel line in the palette's mid tone that parts bars from the content below them.
QFrame* divider(QWidget* parent);
// A tool window's last row: the divider, then "Fermer" on the right, which rejects the dialog as
// Escape does. `buttonName` is the button's object name.
void addClosingRow(QDialog* dialog, QBoxLayout* layout, const QString& buttonName);
} // namespace Brand

// Where each part of the logo is for a canvas and a drawing progress (0: nothing, 1: complete).
// Lengths in the canvas' own units; the y axis points down.
struct LogoGeometry {
    struct Button {
        QPointF center;
        double diameter = 0;
        QColor color;
    };
    struct Leaf {
        QPointF center;    // on the canvas
        double size = 0;   // r: half-axes 1.08 r along, 0.94 r across
        double rotation = 0; // radians, the leaf's direction on screen
        double growth = 0;
        bool darkTone = false;
    };

    double side = 0;          // s: the centred square the logo lives in
    QPointF origin;           // top left of that square
    QRectF card;
    double cardCorner = 0;
    double cardFill = 0;      // white opacity of the card
    double outlineFraction = 0;
    QPointF titleFrom, titleTo;
    QList<Button> buttons;    // three, always listed (a diameter of 0 draws nothing)
    QPointF branchStart, branchControl1, branchControl2, branchEnd;
    double branchFraction = 0;
    double branchWidth = 0;
    QList<Leaf> leaves;       // only the leaves drawn at this progress, in drawing order

    static LogoGeometry compute(double width, double height, double progress);
    // The branch transform: a design point of the unit frame to the canvas.
    QPointF place(double x, double y) const;
    // clamp((p − a) / (b − a), 0, 1); not-a-number counts as 0.
    static double ramp(double p, double a, double b);
    // The leaf's ease-out with overshoot for t in (0, 1].
    static double growth(double t);
};

} // namespace kol

// The handful of standard named colours the views use (the green of a local terminal, the orange
// of an ended session, the tints of the ribbon's buttons).
namespace kol::StandardColour {

QColor green();
QColor cyan();
QColor orange();
QColor red();
QColor yellow();
QColor blue();
QColor gray();
QColor purple();
QColor brown();
QColor teal();
QColor indigo();
QColor mint();

} // namespace kol::StandardColour
