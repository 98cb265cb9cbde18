/*
 * The choices of scroll bars: none, one direction, or both.
 */
#pragma once

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
