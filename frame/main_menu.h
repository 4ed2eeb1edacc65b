// The main menu, run in its own thread.
#pragma once

// Thread body: shows the main menu and handles its keys; returns once the
// kill flag is set.
void main_menu();
