#ifndef ANM_ANM_H
#define ANM_ANM_H

// Every public header of the lens library, grouped by subsystem.

// core
#include "anm/core/anmCollection.h"
#include "anm/core/anmFlags.h"
#include "anm/core/anmIterator.h"
#include "anm/core/anmList.h"
#include "anm/core/anmListConstIterator.h"
#include "anm/core/anmListIterator.h"
#include "anm/core/anmListNode.h"
#include "anm/core/anmObject.h"
#include "anm/core/anmObservable.h"

// geometry
#include "anm/geometry/anmBounds.h"
#include "anm/geometry/anmColour.h"
#include "anm/geometry/anmNumeric.h"
#include "anm/geometry/anmPoint.h"
#include "anm/geometry/anmRect.h"
#include "anm/geometry/anmVector.h"
#include "anm/geometry/anmViewTransform.h"

// lens
#include "anm/lens/anmDropoff.h"
#include "anm/lens/anmLens.h"
#include "anm/lens/anmLensPlacement.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmLensSpaceIterator.h"
#include "anm/lens/anmRectLens.h"
#include "anm/lens/anmSegmentSampler.h"

// render
#include "anm/render/anmCanvas.h"
#include "anm/render/anmFilteredPresentation.h"
#include "anm/render/anmFrameRenderer.h"
#include "anm/render/anmImageBuffers.h"
#include "anm/render/anmImageCanvas.h"
#include "anm/render/anmLineStepper.h"
#include "anm/render/anmMeshPresentation.h"
#include "anm/render/anmPixelPyramid.h"
#include "anm/render/anmPresentation.h"
#include "anm/render/anmSmoothScaler.h"
#include "anm/render/anmSourceBuffers.h"
#include "anm/render/anmWorkers.h"

// interaction
#include "anm/interaction/anmLensController.h"
#include "anm/interaction/anmLensDecorator.h"
#include "anm/interaction/anmQtLensController.h"

#endif
