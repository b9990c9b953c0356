#pragma once
// The "X11" row of the general settings: whether ssh sessions can forward X11 here, read again
// each time the row comes on screen. Forwarding needs a DISPLAY in the desktop session and xauth
// to hand the session's cookie to ssh; there is nothing to install from here.

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace kol {

class X11StatusRow : public QWidget {
    Q_OBJECT
public:
    // What the row looks at; tests give their own.
    struct Probe {
        std::function<std::optional<QString>()> display; // the DISPLAY of the session, as set
        std::function<bool()> xauthInstalled;
        static Probe system();
    };

    explicit X11StatusRow(Probe probe = Probe::system(), QWidget* parent = nullptr);

    // "disponible (DISPLAY :0)", or "indisponible : " with what is missing.
    static QString text(const std::optional<QString>& display, bool xauthInstalled);
    QString shownText() const;
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Probe probe_;
    QLabel* value_ = nullptr;
};

} // namespace kol
