/* The entries of the device libraries the program loads at run time, by
   the names it binds: the parallel-port library (libinpout32.so), the USB
   serial library of the SDR-14 and SDR-IQ (libftd2xx.so) and the Perseus
   library (libperseususb.so). Written in plain C so that the simulated
   devices of the tests declare their entries from the same types. */
#ifndef TARVIK_PLATFORM_DEVICE_ENTRIES_H
#define TARVIK_PLATFORM_DEVICE_ENTRIES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- parallel port: "Inp32", "Out32" ---------------------------------- */
/* The byte at a 16-bit port address, in the low 8 bits. */
typedef short (*inp32_entry)(short port);
typedef void (*out32_entry)(short port, short value);

/* ---- USB serial interface: "FT_OpenEx", "FT_Read", "FT_Write",
   "FT_Close", "FT_SetTimeouts" ------------------------------------------ */
typedef void* ft_handle;
typedef uint32_t ft_status; /* 0 success, anything else a failure */
#define FT_STATUS_OK 0u
/* FT_OpenEx's flag: the argument is the device's description text. */
#define FT_OPEN_BY_DESCRIPTION 2u
typedef ft_status (*ft_open_ex_entry)(void* arg, uint32_t flags, ft_handle* handle);
/* Returns within the read time-out with what has arrived (*done bytes,
   possibly fewer than asked); a closed or lost device is a failure. */
typedef ft_status (*ft_read_entry)(ft_handle handle, void* buffer, uint32_t bytes, uint32_t* done);
typedef ft_status (*ft_write_entry)(ft_handle handle, void* buffer, uint32_t bytes, uint32_t* done);
typedef ft_status (*ft_close_entry)(ft_handle handle);
typedef ft_status (*ft_set_timeouts_entry)(ft_handle handle, uint32_t read_ms, uint32_t write_ms);

/* ---- Perseus: the 13 entries ------------------------------------------ */
/* Non-zero: the library's version, high and low 16 bits. */
typedef int (*perseus_dll_version_entry)(void);
/* Open: 0 when no receiver is detected. Close is bound, never called. */
typedef int (*perseus_open_entry)(void);
typedef int (*perseus_close_entry)(void);
/* The device's names; null or empty when there is none. */
typedef const char* (*perseus_name_entry)(void);
/* Reads length bytes of the EEPROM from address into buffer; 0 fails. */
typedef int (*perseus_eeprom_read_entry)(uint8_t* buffer, int address, int length);
/* 0 success; 1..4 and others are the library's failures. */
typedef int (*perseus_firmware_download_entry)(void);
/* Loads the named bitstream with its 6-byte record; 0 success. */
typedef int (*perseus_fpga_config_entry)(const char* name, const uint8_t* record);
typedef int (*perseus_set_attenuator_entry)(int value);
typedef int (*perseus_set_preselector_entry)(int index);
/* The 5-byte control block: flags, then the uint32 tuning word. */
typedef int (*perseus_sio_entry)(const uint8_t* block, int bytes);
/* Called on the library's own thread with every transfer. */
typedef int (*perseus_data_callback_entry)(void* buffer, int bytes);
/* 0 when the input could not be started. */
typedef int (*perseus_start_async_entry)(int transfer_bytes, perseus_data_callback_entry callback,
                                         void* context);
/* Returns only after the last callback has returned. */
typedef int (*perseus_stop_async_entry)(void);

#ifdef __cplusplus
}
#endif

#endif
