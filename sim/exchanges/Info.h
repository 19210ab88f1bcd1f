#pragma once

class Console;

// "version\r": the flash type, the slave status and the block records, with a checksum.
void AddInfoExchange(Console& console);
