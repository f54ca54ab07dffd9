// The icons of the Ionicons 5 set that the pages name ("CloseOutline", ...).
// Each is imported by name so the build carries only these; a page that
// needs another adds it here.
import type { Component } from 'vue'
import {
  AlertCircle,
  AppsOutline,
  ArrowUpCircleOutline,
  CloseOutline,
  CopyOutline,
  LogoWechat,
  PlayCircleOutline,
} from '@vicons/ionicons5'

export const iconSet: Readonly<Record<string, Component | undefined>> = Object.freeze({
  AlertCircle,
  AppsOutline,
  ArrowUpCircleOutline,
  CloseOutline,
  CopyOutline,
  LogoWechat,
  PlayCircleOutline,
})
