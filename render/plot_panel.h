// The plot panel, toggled by the g key: the Muller plot of the statistics
// table (the raster stats plot writes) at the bottom left of the window, with
// the step axis, the share axis and the population scale labelled in the
// window's font. Drawn under the HUD.
#pragma once
#include <cstdint>

constexpr int32_t PLOT_PANEL_WIDTH = 320, PLOT_PANEL_HEIGHT = 120; // the plot in pixels
constexpr int32_t PLOT_PANEL_SIDE = 60; // the share axis left of the plot, the population scale right

// The panel's box and the plot's top left corner, in window pixels, and the
// baseline of the axis labels. Pure function of client_height.
struct PlotPanelBox {
    int32_t x0, y0, x1, y1;
    int32_t plot_x, plot_y;
    int32_t label_baseline;
};
PlotPanelBox plot_panel_box();

// Draws the panel; the raster is remade only when the table has changed
// since it was last made. Main thread, overlay projection, inside
// render_frame, only while the panel is shown.
void draw_plot_panel();
