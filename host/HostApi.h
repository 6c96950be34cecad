// Import/export decoration of the host engine module and the two sibling
// base-class modules. Each module defines its own *_BUILD macro while it is
// compiled; everyone else imports.
#pragma once

#ifdef SCENECORE_BUILD
#define SCENECORE_API __declspec(dllexport)
#else
#define SCENECORE_API __declspec(dllimport)
#endif

#ifdef QOR_DEVICEUSE_BUILD
#define QOR_DEVICEUSE_API __declspec(dllexport)
#else
#define QOR_DEVICEUSE_API __declspec(dllimport)
#endif

#ifdef QOR_TEXTURE_BUILD
#define QOR_TEXTURE_API __declspec(dllexport)
#else
#define QOR_TEXTURE_API __declspec(dllimport)
#endif
