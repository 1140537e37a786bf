// Symbol visibility of the router library's classes.
#pragma once

#define HUBWELL_EXPORT __attribute__((visibility("default")))
