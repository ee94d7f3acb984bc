// Guarded heap blocks: magic, size and under-run guard before the caller's
// bytes, an over-run guard after them, all checked when the block is freed.
#pragma once

void* CheckedAlloc(const char* source, int line, int size);
void CheckedFree(const char* source, int line, void* block);

void* StringBlockAlloc(const char* source, int line, int size);
void StringBlockFree(const char* source, int line, void* block);
