/*
 * Declares the entry points that Driver.cpp puts into its interface table, which is how they are
 * reached. The client ID is ignored throughout, so all clients of a device share one IO count and
 * one clock.
 */
#pragma once

// The IO operations of the driver table: starting and stopping a device, its
// clock, and the reads and writes of each IO cycle.

#include "TessaryMicrophone/PlugInInterface.hpp"

namespace tessary_microphone {

Status Tessary_StartIO(DriverRef driver, ObjectID deviceObjectID, std::uint32_t clientID);
// Each stop undoes one start; the clock is set anew only by a start that finds the count at 0.
Status Tessary_StopIO(DriverRef driver, ObjectID deviceObjectID, std::uint32_t clientID);
Status Tessary_GetZeroTimeStamp(DriverRef driver, ObjectID deviceObjectID, std::uint32_t clientID,
                                double* outSampleTime, std::uint64_t* outHostTime, std::uint64_t* outSeed);
Status Tessary_WillDoIOOperation(DriverRef driver, ObjectID deviceObjectID, std::uint32_t clientID,
                                 IOOperationID operationID, Boolean* outWillDo, Boolean* outWillDoInPlace);
Status Tessary_BeginIOOperation(DriverRef driver, ObjectID deviceObjectID, std::uint32_t clientID,
                                IOOperationID operationID, std::uint32_t ioBufferFrameSize,
                                const IOCycleInfo* ioCycleInfo);
// Only this call moves audio, and the begin and end calls around it merely check their arguments.
// The secondary buffer is unused, as the work is done in place.
Status Tessary_DoIOOperation(DriverRef driver, ObjectID deviceObjectID, ObjectID streamObjectID,
                             std::uint32_t clientID, IOOperationID operationID, std::uint32_t ioBufferFrameSize,
                             const IOCycleInfo* ioCycleInfo, void* ioMainBuffer, void* ioSecondaryBuffer);
Status Tessary_EndIOOperation(DriverRef driver, ObjectID deviceObjectID, std::uint32_t clientID,
                              IOOperationID operationID, std::uint32_t ioBufferFrameSize,
                              const IOCycleInfo* ioCycleInfo);

} // namespace tessary_microphone
