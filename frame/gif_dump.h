// GIF87a dump of the screen picture (key G) and the small LZW encoder it
// writes with.
#pragma once

#include <cstdint>
#include <cstdio>

// The whole dump: pauses the thread drawing the current mode, asks for a
// file name over the top left corner, writes the picture and puts the
// screen back. Called by process_key on "G".
void dump_screen_to_gif();

// The end of the dump for an already taken picture copy
// (screen_width x screen_height bytes): colour census, encoding into the
// opened file f, close. 0 when the file was written and closed; otherwise
// the file is closed and deleted and the encoder's result (2 write error,
// 3 no memory) is returned. The caller reports the failure.
int write_screen_gif(FILE* f, const char* path, const uint8_t* picture);

// Encoder (one file at a time). Results: 0 success, 2 write error, 3 no
// memory.
int gif_begin(FILE* f, int width, int height, int colours, int resolution);
// Entry index of the colour table := each value * 255 / (2^resolution - 1).
void set_gif_colour(int index, int r, int g, int b);
// Pixel routine: colour-table index of pixel (x, y).
typedef int (*gif_pixel_routine)(int x, int y);
// Negative width or height: the whole logical size from 0; a negative
// left or top with a given size: 0.
int gif_put_image(int left, int top, int width, int height, gif_pixel_routine pixel);
// Trailer, close (its result counts), free the colour table.
int gif_finish();
// After a failure: close the file and free the colour table, writing
// nothing more.
void gif_abandon();

// bits(n): 0 for n = 0, else the smallest b >= 1 with 2^b >= n.
int bits_for_count(int n);
