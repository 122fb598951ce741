// Frame composition: the world at the detail level the zoom allows, cells,
// agents, pins and panels. Main thread, with the GL context current.
#pragma once

void render_frame();
