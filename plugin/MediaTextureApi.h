#pragma once
#ifdef MEDIATEXTURE_BUILD
#define MEDIATEXTURE_API __declspec(dllexport)
#else
#define MEDIATEXTURE_API __declspec(dllimport)
#endif
