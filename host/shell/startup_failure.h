#pragma once
// Tells the user why the host cannot start: the caller prints the line on stderr, and this
// shows it in a message box too when the application has a real display to show it on.
#include <QString>

namespace moravel {

void showStartupFailure(const QString& title, const QString& text);

}  // namespace moravel
