/* A parallel port without hardware: every port remembers the last byte
   written to it and reads it back. */
static unsigned char port_value[65536];

short Inp32(short port) { return (short)port_value[(unsigned short)port]; }

#ifndef SIM_WITHOUT_OUT32
void Out32(short port, short value) { port_value[(unsigned short)port] = (unsigned char)(value & 0xff); }
#endif
