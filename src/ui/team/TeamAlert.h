#pragma once
// The alert a team operation shows when it fails outside a sheet: always titled "Coffre d'équipe",
// with the French text of the error and a single "OK".

#include <QString>
#include <exception>

class QMessageBox;
class QWidget;

namespace kol::TeamAlert {

// The alert for `error`, application-modal and deleted once closed, not yet shown.
QMessageBox* make(const std::exception& error, QWidget* parent = nullptr);

// Shows the alert and returns once the user has closed it; the application keeps processing its
// events meanwhile. Main thread only.
void show(const std::exception& error, QWidget* parent = nullptr);

// The French text of a failed team operation as a sheet shows it on its red line; anything that
// is not an exception reads as the team being unavailable.
QString message(std::exception_ptr error);

} // namespace kol::TeamAlert
