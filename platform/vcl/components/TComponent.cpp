/*
 * Ties components into an ownership tree: construction enters a component in its owner's list, and
 * destruction first destroys what it owns, then takes it off that list. The virtual methods here
 * are defaults that publish nothing.
 */
#include "platform/vcl/components/TComponent.h"

#include <algorithm>

TComponent::TComponent(TComponent* owner)
    : FOwner(owner)
{
    if (FOwner)
        FOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    // Set before the owned components go, so that their destructors can see that their owner is
    // being destroyed.
    FComponentState |= csDestroying;
    DestroyComponents();
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::SetDesigning(bool designing)
{
    if (designing)
        FComponentState |= csDesigning;
    else
        FComponentState &= ~static_cast<unsigned>(csDesigning);
}

TComponent* TComponent::FindComponent(std::string_view name) const
{
    // Searches direct children only; the first created wins among equal names.
    for (TComponent* component : FComponents) {
        if (component->Name() == name)
            return component;
    }
    return nullptr;
}

void TComponent::Loaded() { FComponentState &= ~static_cast<unsigned>(csLoading | csReading); }

bool TComponent::SetPublishedField(std::string_view, TComponent*) { return false; }

std::any TComponent::MethodAddress(std::string_view) { return {}; }

void TComponent::DestroyComponents()
{
    while (!FComponents.empty()) {
        TComponent* last = FComponents.back();
        // The component's destructor removes it from this list.
        delete last;
    }
}

const TPublishedTable& TComponent::Published() const
{
    static const TPublishedTable table;
    return table;
}

void TComponent::InsertComponent(TComponent* component) { FComponents.push_back(component); }

void TComponent::RemoveComponent(TComponent* component)
{
    // A component may be deleted on its own before its owner, so it can stand anywhere in the
    // list.
    auto it = std::find(FComponents.begin(), FComponents.end(), component);
    if (it != FComponents.end())
        FComponents.erase(it);
}
