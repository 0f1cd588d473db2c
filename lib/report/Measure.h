#pragma once
// Where the engine measures text: a device of 1200 dots per inch, the resolution of the
// exported PDF, so that the lines laid out are the lines drawn, and the places of their
// words found again in the prepared pages (find, selection) are where they are drawn.
#include <QImage>

namespace report {

inline constexpr double kMeasureDpi = 1200;
inline constexpr double kDotsPerMm = kMeasureDpi / 25.4;

QImage& measureDevice();

} // namespace report
