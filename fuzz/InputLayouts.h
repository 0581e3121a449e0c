// The operation codes of the fuzz targets' inputs, shared by the targets
// that read them and the seed writer that lays them out.
#pragma once

#include <cstdint>

namespace binq::fuzz {

// parcel_reader: one byte per operation.
enum ParcelOp : uint8_t { kReadInt32, kReadString16, kReadString16Plain, kReadToken, kReadBinder, kSetPosition,
                          kSetStatus, kParcelOpCount };

// driver_frames: a piece's header byte holds the client in its low 2 bits
// and the kind of piece in the next 2.
enum DriverPiece : uint8_t { kRawFrame, kBuiltFrame, kDisconnect, kReconnect };
enum DriverCommand : uint8_t { kSendTransaction, kSendReply, kAcquire, kRelease, kFreeBuffer, kRequestDeath,
                               kClearDeath, kBecomeManager, kOpenPath, kServePaths, kSendPathReply, kTakePaths,
                               kAwaitPathCall, kClaimPathReply, kDriverCommandCount };
// How a built frame spells an object record.
enum DriverObject : uint8_t { kNullObject, kLocalObject, kHandleObject, kWideHandle, kOddObject, kDriverObjectCount };

// path_calls: one byte per operation; how a built call's records are laid
// out, and how its grants are made.
enum PathOp : uint8_t { kDriverGrant, kDriverRevoke, kBuiltCall, kRawCall, kPathOpCount };
enum PathFrameShape : uint8_t { kInOrder, kRevokeAfterGrants, kGrantAfterTicket, kNoTicket, kTwoTickets,
                                kPathFrameShapeCount };
enum PathGrantKind : uint8_t { kTagged, kBadTag, kAddressed, kReservedSet, kPathGrantKindCount };

// service_registry: one byte per operation.
enum RegistryOp : uint8_t { kAddName, kLookupName, kListAll, kForgetObject, kRegistryOpCount };

}  // namespace binq::fuzz
