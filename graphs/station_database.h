// The EME station database: the four station lists other programs keep in
// the EME folder (allcalls.dta, eme.dta, dir.skd, CALL3.TXT), merged and
// sorted into tarvik_dxdata, the report location_errors.txt, and the
// table the moon window reads from tarvik_dxdata.
#pragma once

#include <cstdint>

// One station, 20 bytes as stored. 1000 in a coordinate marks it missing.
struct station_record {
  char call[12];         // blank padded, no terminator
  float longitude_west;  // degrees, west positive
  float latitude;        // degrees, north positive
};
static_assert(sizeof(station_record) == 20);

constexpr float missing_coordinate = 1000;
// The coordinates tarvik_dxdata holds, so that each line of it written
// with two decimals stays within its budget.
constexpr double station_coordinate_limit = 99999.99;
// Room of the table while the database is built; at most one less is held.
constexpr int station_build_capacity = 10000;
// Most stations tarvik_dxdata may hold.
constexpr int station_file_limit = 10000;

// Null when there is no table.
extern station_record* station_table;
extern int station_count;

// Frees the table: pointer null, count 0.
void free_station_table();

// Merges the record at index station_count (just filled) into the earlier
// ones: the first with the same call takes the missing coordinates of
// either, a report line when the two lie more than 200 km apart, and the
// mean of the two positions; the new record is then dropped (station_count
// one less, so the caller's raise leaves it unchanged).
void merge_station();

// Readers of the four lists, each adding its stations to the table being
// built (merge_station after each). The data are the whole file. Each
// returns 0 after a fatal error (reported), else 1.
int read_allcalls(const char* data, int length);
int read_eme_dta(const char* data, int length);
int read_dir_skd(const char* data, int length);
int read_call3(const char* data, int length);

// The database rebuild: the table of station_build_capacity records, the
// four lists that exist, the sort and tarvik_dxdata. The table is freed
// afterwards. Returns 1 when the file was written; 0 after a fatal error
// or when kill_flag stopped the rebuild (no file is written then).
int rebuild_station_database();

// Sorts the table by call (bytes as signed characters); two equal calls
// are fatal error 1129. Returns 0 then.
int sort_station_table();

// Writes the table to tarvik_dxdata (through a temporary file renamed
// over the old one). 0 after fatal error 1128.
int write_station_file();

// The moon window's reading of tarvik_dxdata into a table of exactly the
// stored count. 0 after a fatal error (81975, 1130, 1131, 1132).
int read_station_file();

// Closes location_errors.txt when this rebuild opened it.
void close_location_errors();
