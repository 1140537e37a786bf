// Symbol visibility of the settings library's classes.
#pragma once

#define BASALT_EXPORT __attribute__((visibility("default")))
