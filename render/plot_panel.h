#include "platform/platform.h"
// The plot panel, toggled by the g key: the Muller plot of the statistics
#include "platform/platform.h"
// table (the raster stats plot writes) at the bottom left of the window, with
#include "platform/platform.h"
// the step axis, the share axis and the population scale labelled in the
#include "platform/platform.h"
// window's font. Drawn under the HUD.
#include "platform/platform.h"
#pragma once
#include "platform/platform.h"
#include <cstdint>
#include "platform/platform.h"

#include "platform/platform.h"
constexpr int32_t PLOT_PANEL_WIDTH = 320, PLOT_PANEL_HEIGHT = 120; // the plot in pixels
#include "platform/platform.h"
constexpr int32_t PLOT_PANEL_SIDE = 60; // the share axis left of the plot, the population scale right
#include "platform/platform.h"

#include "platform/platform.h"
// The panel's box and the plot's top left corner, in window pixels, and the
#include "platform/platform.h"
// baseline of the axis labels. Pure function of client_height.
#include "platform/platform.h"
struct PlotPanelBox {
#include "platform/platform.h"
    int32_t x0, y0, x1, y1;
#include "platform/platform.h"
    int32_t plot_x, plot_y;
#include "platform/platform.h"
    int32_t label_baseline;
#include "platform/platform.h"
};
#include "platform/platform.h"
PlotPanelBox plot_panel_box();
#include "platform/platform.h"

#include "platform/platform.h"
// Draws the panel; the raster is remade only when the table has changed
#include "platform/platform.h"
// since it was last made. Main thread, overlay projection, inside
#include "platform/platform.h"
// render_frame, only while the panel is shown.
#include "platform/platform.h"
void draw_plot_panel();
