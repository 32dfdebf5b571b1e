// The results as a picture: a self-contained SVG document.
#pragma once

#include <string>
#include <vector>

#include "run.hpp"

namespace kvtool {

// Two panels over the index: above, the input and the smoothed series with
// the mean; below, the standardized series on its own axis. Axes, ticks, a
// legend and a title naming `source`. Values that are not finite are left
// out of the lines (and counted in the subtitle); a lower panel with nothing
// finite says why (a zero or NaN deviation). Long series are thinned to a
// few points per pixel, so the document stays small.
std::string RenderSvg(const Results& r, const std::string& source);

// The most columns one plot shows, a panel pair each.
constexpr std::size_t kMaxPlotColumns = 8;

// Several columns' results (at most kMaxPlotColumns), one above the other:
// each the two panels RenderSvg draws for it, over the first column's key.
std::string RenderColumnsSvg(std::vector<Results>& columns, const std::string& source);

}  // namespace kvtool
