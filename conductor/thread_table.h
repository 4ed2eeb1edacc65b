// The conductor's installation of what the base calls upward: the body
// of every worker thread and the hooks of the base, set once at start-up.
#pragma once

// Puts every thread body into the base's thread table.
void install_thread_table();
// Sets the base's hooks into the subsystems.
void install_layer_hooks();
