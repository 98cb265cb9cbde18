#pragma once

#include "platform/vcl/components/TObject.h"
#include "platform/vcl/components/TPublished.h"

#include <any>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum TComponentStateFlag : unsigned {
    csLoading = 1u << 0,
    csReading = 1u << 1,
    csDestroying = 1u << 3,
    csDesigning = 1u << 4,
};
using TComponentState = unsigned;

// The base of everything a stored layout can create: it has an owner, which destroys it, and
// owns the components created with it as their owner, in creation order.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;

    DECLARE_CLASS_NAME(TComponent)

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }

    TComponentState ComponentState() const { return FComponentState; }
    bool InState(TComponentStateFlag flag) const { return (FComponentState & flag) != 0; }
    // Marks the component as being edited at design time, where it must not act on the world.
    void SetDesigning(bool designing);
    // The form loader brackets reading a component's own lines with these. The component stays
    // loading after EndReading until Loaded, once the whole layout has been read.
    void BeginReading() { FComponentState |= csLoading | csReading; }
    void EndReading() { FComponentState &= ~static_cast<unsigned>(csReading); }

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const
    {
        return FComponents.at(static_cast<std::size_t>(index));
    }
    TComponent* FindComponent(std::string_view name) const;

    // Called by the form loader once the whole layout has been read.
    virtual void Loaded();

    // Published fields of a layout's root (a form): the loader hands each component it created to
    // the root by its name. Returns false when the root has no field of that name and class.
    virtual bool SetPublishedField(std::string_view name, TComponent* component);

    // The names of a layout root's published fields. The root's code relies on each being set, so
    // a layout that leaves one out is a load error naming it.
    virtual std::span<const std::string_view> PublishedFields() const { return {}; }

    // Published methods of a layout's root: the handler of that name as the event's function
    // type, or an empty any.
    virtual std::any MethodAddress(std::string_view name);

    // Destroys the owned components, the last created first.
    void DestroyComponents();

    // The published properties and events that a stored layout may set.
    virtual const TPublishedTable& Published() const;

private:
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    TComponent* FOwner = nullptr;
    std::string FName;
    TComponentState FComponentState = 0;
    std::vector<TComponent*> FComponents;
};
