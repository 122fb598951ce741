// Frame composition: the world at the detail level the zoom allows, cells,
// agents, pins and panels. Main thread, with the GL context current.
#pragma once
#include <cstdint>

// Draws one complete picture of the world and its panels (not the HUD, help
// or console); writes detail_level and OVERLAY_HOVER. Main thread,
// GL context current, after the frame's steps have finished.
void render_frame();

// The level of detail for a zoom in pixels per world unit: 0 and 1 colour
// layers only, 2 adds cell tints and settled squares, 3 and above discs and
// mobile agents. Pure.
int32_t detail_level_for(double zoom);

// The cells a frame walks: rows row0..row1-1 and columns col0..col1-1 (empty
// when an end is not above its start); one row above and one column left of
// the view are included because discs reach beyond their cell.
struct CellRange {
    int32_t row0, row1, col0, col1;
};

// The visible cell range for a camera, zoom and client size on a world of
// width x height cells. Pure.
CellRange visible_cells(double cam_x, double cam_y, double zoom, int32_t client_w, int32_t client_h, int32_t width,
                        int32_t height);

// Which panel the frame shows from view_flags, the archive and the hover.
enum PanelChoice : int32_t { PANEL_NONE = 0, PANEL_INFO, PANEL_TAG, PANEL_HOVER };

// The panel for the current context (reads view_flags, archive,
// selected_entry, hover_agent). Main thread.
int32_t chosen_panel();

// The camera-motion indicator's strength and centre colour: m the fade
// (0 at rest), l the zoom tint 0..1, x and y the centre offset in pixels.
struct MotionIndicator {
    double m, l, x, y;
};

// The indicator for the given camera velocities. Pure.
MotionIndicator motion_indicator(double vel_x, double vel_y, double vel_zoom);

// Draws the camera-motion indicator 20 pixels from the top right corner, in
// the overlay projection; nothing while the camera is at rest. Main thread.
void draw_motion_indicator();
