// Precompiled headers of the libraries without windows (common, gfx, sheet, face, export, net
// and the command-line sheet maker): Qt's core and GUI headers only, so that nothing there
// reaches for a widget by accident.
#pragma once
#include <QtCore>
#include <QtGui>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
