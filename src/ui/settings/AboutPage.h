#pragma once
// The first page of the credits tab, and what "À propos de Kolvenmark" shows: the logo, name,
// version and build, the components the program is built with, three buttons to the other pages
// of the tab, and a button that copies a version and system summary for problem reports.

#include <QScrollArea>

namespace kol {

class Pasteboard;
class SettingsRouter;

class AboutPage : public QScrollArea {
    Q_OBJECT
public:
    AboutPage(SettingsRouter& router, Pasteboard& pasteboard, QWidget* parent = nullptr);

    // The build set when the program was configured (KOL_BUILD), else "développement".
    static QString build();
    // "Version 0.1.0 bêta · build développement".
    static QString versionLine();
    // Three lines: "Kolvenmark <version> <stage> (build <build>)", the system and the processor
    // architecture, and the versions the main libraries report.
    static QString systemSummary();

private:
    void copySummary();

    SettingsRouter& router_;
    Pasteboard& pasteboard_;
};

} // namespace kol
