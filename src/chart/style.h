#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class QGuiApplication;

// The program's look: one style sheet and the Ming font of the shop's
// Windows machines, with a free Ming-style fallback.
namespace Style {
QStringList mingFamilies();          // "細明體", then "AR PL UMing TW"
QFont mingFont(int pixelSize);
// Sets the application font family explicitly: under a C locale Qt may
// otherwise draw Han text with the Japanese variant of Noto.
void applyApplicationFont(QGuiApplication &app);
QString styleSheet();
// Installs Qt's own Traditional Chinese translations (dialogs, buttons of
// message boxes, the print preview); false when they are not installed.
bool installQtTranslations();
} // namespace Style
