// The screen thread Scre (refresh_screen_loop): it copies the changed rows to the window at
// every wake, keeps the picture fresh after the window was painted over,
// latches the mouse, serves the redraw requests and draws the
// processor-load line. It draws no graph yet.
#pragma once

// Body of the thread Scre.
void refresh_screen_loop();

// The processor-load line on the last text row, from process_cpu_load and
// thread_cpu_load; colour 15 the first time after a statistics restart.
void draw_cpu_load_line();
