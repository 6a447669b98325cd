// The application's icon: a trace on a screen, drawn at the sizes the window system asks for.
#pragma once

#include <QIcon>

namespace vorpane {

QIcon appIcon();

}  // namespace vorpane
