/*
 * Hands the whole run to process_start; if that returns, the exit status is 0.
 */
#include "system/lifecycle.h"

int main() { talkbell::process_start(); }
