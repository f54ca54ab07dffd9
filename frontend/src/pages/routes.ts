import { createRouter, createWebHashHistory } from 'vue-router'
import type { RouteRecordRaw } from 'vue-router'

// Each window shows one route; a view's code is loaded when its route is first shown.
export const routes: RouteRecordRaw[] = [
  { path: '/login', name: 'login', component: () => import('@/pages/login/LoginView.vue') },
  { path: '/', name: 'main', component: () => import('@/workspace/MainView.vue') },
  { path: '/chatRecord', name: 'chatRecord', component: () => import('@/pages/chatRecord/ChatRecordView.vue') },
]

export const router = createRouter({ history: createWebHashHistory(), routes })
