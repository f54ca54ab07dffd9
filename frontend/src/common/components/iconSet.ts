// Icons by name ("CloseOutline", "SearchOutline", ...) from the Ionicons 5 set.
import type { Component } from 'vue'
import * as ionicons from '@vicons/ionicons5'

export const iconSet: Readonly<Record<string, Component | undefined>> = ionicons as unknown as Record<string, Component>
